" Times the answers of the KEVO plugin in Vim or Neovim, as a user asks
" them, for bench/editors.sh. From the environment: KEVO_BENCH_PLUGIN (the
" plugin's folder), KEVO_BENCH_TREE (the indexed tree, its tables in it),
" KEVO_BENCH_PLACE ("FILE LINE COLUMN NAME": a call of a function, FILE
" relative to the tree), KEVO_BENCH_RUNS, KEVO_BENCH_TICKS (clock ticks a
" second), KEVO_BENCH_CSCOPE (kevo-cscope's path, empty to leave :cs out)
" and KEVO_BENCH_OUT, the file that receives one line for each answer:
"   NAME <TAB> median wall ms <TAB> mean processor ms (the editor's and
"   kevo's, the kevo server's among them)

execute 'set runtimepath^=' . fnameescape($KEVO_BENCH_PLUGIN)
runtime plugin/kevo.vim
filetype on
set nomore shortmess+=F

let s:tree = $KEVO_BENCH_TREE
let [s:file, s:line, s:column, s:name] = split($KEVO_BENCH_PLACE)
let s:runs = str2nr($KEVO_BENCH_RUNS)
let s:ticks = str2float($KEVO_BENCH_TICKS)
let g:kevo_database = s:tree . '/'
let s:results = []

" The processor time of the editor and of the programs it has waited for,
" in ms (/proc/self/stat: utime, stime, cutime and cstime).
function! s:cpu() abort
  let fields = split(split(readfile('/proc/self/stat')[0], ')')[-1])
  return (str2float(fields[11]) + str2float(fields[12]) + str2float(fields[13]) + str2float(fields[14]))
        \ * 1000.0 / s:ticks
endfunction

" The kevo server's process number and processor time so far in ms (utime
" and stime), [0, 0.0] without one: it is not a program the editor waits for.
function! s:server_cpu() abort
  let pid = exists('*kevo#server') ? get(kevo#server(), 'pid', 0) : 0
  if pid <= 0 || !filereadable('/proc/' . pid . '/stat')
    return [0, 0.0]
  endif
  let fields = split(split(readfile('/proc/' . pid . '/stat')[0], ')')[-1])
  return [pid, (str2float(fields[11]) + str2float(fields[12])) * 1000.0 / s:ticks]
endfunction

function! s:at_place() abort
  execute 'edit ' . fnameescape(s:tree . '/' . s:file)
  call cursor(str2nr(s:line), str2nr(s:column))
endfunction

" Runs the command s:runs times, each from the place, and records the median
" wall time and the mean processor time. 'check' tells whether an answer came.
function! s:time(what, command, check) abort
  let walls = []
  let cpu = 0.0
  let answered = 0
  for i in range(s:runs)
    call s:at_place()
    call setqflist([], 'f')
    let before = s:cpu()
    let server_before = s:server_cpu()
    let start = reltime()
    execute a:command
    call add(walls, reltimefloat(reltime(start)) * 1000.0)
    let cpu += s:cpu() - before
    let server_after = s:server_cpu()
    let cpu += server_after[1] - (server_after[0] == server_before[0] ? server_before[1] : 0.0)
    let answered += eval(a:check)
  endfor
  call sort(walls, 'f')
  call add(s:results, printf("%s\t%.1f\t%.1f\t%d/%d", a:what, walls[len(walls) / 2], cpu / s:runs, answered, s:runs))
endfunction

call s:time('CTRL-] (tagfunc)', "normal \<C-]>", 'line(".") != ' . s:line)
call s:time(':KevoDef', 'KevoDef', 'line(".") != ' . s:line)
call s:time(':KevoRefs', 'KevoRefs', '!empty(getqflist())')
call s:time(':KevoCallers', 'KevoCallers', '!empty(getqflist())')
call s:time(':KevoCallees', 'KevoCallees', '!empty(getqflist())')
call s:time(':Kevo ' . s:name, 'Kevo ' . s:name, '!empty(getqflist())')
call s:time(':KevoOutline', 'KevoOutline', '!empty(getloclist(0))')
if !empty($KEVO_BENCH_CSCOPE) && exists(':cscope') == 2
  let &cscopeprg = $KEVO_BENCH_CSCOPE
  set cscopequickfix=s-,g-,c-,d-,t-,e-,f-,i-,a-
  execute 'cscope add ' . fnameescape(s:tree . '/ZULCS.DBF')
  call s:time(':cs find g ' . s:name, 'cscope find g ' . s:name, '!empty(getqflist())')
  call s:time(':cs find c ' . s:name, 'cscope find c ' . s:name, '!empty(getqflist())')
  call s:time(':cs find s ' . s:name, 'cscope find s ' . s:name, '!empty(getqflist())')
  cscope kill -1
endif
call writefile(s:results, $KEVO_BENCH_OUT)
qall!
