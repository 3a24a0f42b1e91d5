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
