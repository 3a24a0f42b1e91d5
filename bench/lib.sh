# shellcheck shell=bash
# Helpers that the benchmark scripts source.

# The words of one command, quoted for hyperfine's own splitting of a command
# line (--shell=none), which reads single quotes as a shell does.
quote() {
  local word text=""
  for word in "$@"; do text+=" '${word//\'/\'\\\'\'}'"; done
  printf '%s' "${text# }"
}

# Prints the C and C++ sources and headers under the current folder, relative
# to it and in byte order, leaving out hidden folders and build trees (a folder
# holding CMakeCache.txt), as zul walks a tree. Arguments are further paths
# (relative, without ./) to leave out.
source_files() {
  local prune=(-name '.*') path
  for path in "$@"; do prune+=(-o -path "./${path#./}"); done
  find . -mindepth 1 \( "${prune[@]}" \) -prune -o -type d -exec test -e '{}/CMakeCache.txt' \; -prune \
    -o -type f \( -name '*.[ch]' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' -o -name '*.hh' \
    -o -name '*.hpp' -o -name '*.hxx' \) -print | sed 's|^\./||' | LC_ALL=C sort
}

# Builds kevo and zul (Release) in the build folder $1 unless both programs
# are given ($2, $3), and sets `kevo` and `zul` to the absolute paths of the
# ones to use. `root` is the repository, as every script that sources this
# sets it.
# shellcheck disable=SC2034,SC2154
build_kevo_zul() {
  if [ -z "$2" ] || [ -z "$3" ]; then
    cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Release -DKEVO_WERROR=ON >/dev/null
    cmake --build "$1" -j2 --target kevo zul >/dev/null
  fi
  kevo=$(realpath "${2:-$1/kevo}")
  zul=$(realpath "${3:-$1/zul}")
}

# The time now in seconds, and the seconds since a time it gave ("1.23 s").
seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.2f s", b - a }'; }

# zul's -p and -x among the options in "$@": sets compile_dir (the folder
# of the compile database, empty for none) and left_out (the globs -x
# leaves out), so that the peers read the same units.
zul_compile_options() {
  compile_dir=""
  left_out=()
  local options=("$@") i
  for i in "${!options[@]}"; do
    case "${options[$i]}" in
      -p) compile_dir="${options[$((i + 1))]:-}" ;;
      -p*) compile_dir="${options[$i]#-p}" ;;
      -x) left_out+=("${options[$((i + 1))]:-}") ;;
      -x*) left_out+=("${options[$i]#-x}") ;;
    esac
  done
}
