" Headless test of the KEVO plugin for Vim and Neovim, run by
" tests/editors/run.sh. From the environment: KEVO_TEST_PLUGIN, the plugin's
" folder (empty when the editor loaded it from its package path), KEVOBASE
" and KEVO_TEST_SOURCES, the database and the indexed copy of samples/,
" and KEVO_TEST_RESULT, the file that receives the failures. kevo and zul
" are on the PATH.

let s:failures = []

function! s:check(condition, what) abort
  if !a:condition
    call add(s:failures, a:what)
  endif
endfunction

function! s:equal(got, want, what) abort
  call s:check(a:got ==# a:want, a:what . ': got ' . string(a:got) . ', want ' . string(a:want))
endfunction

" What kevo itself answers, for comparison.
function! s:kevo(...) abort
  return systemlist(join(map(['kevo'] + copy(a:000), 'shellescape(v:val)')))
endfunction

" The places of a quickfix or location list as 'path:line'.
function! s:places(list) abort
  return map(copy(a:list), 'fnamemodify(bufname(v:val.bufnr), ":p") . ":" . v:val.lnum')
endfunction

" The entries of a quickfix or location list as 'file:line: text' (the
" file's name alone), headings as their text.
function! s:texts(list) abort
  return map(copy(a:list), 'v:val.bufnr ? fnamemodify(bufname(v:val.bufnr), ":t") . ":" . v:val.lnum . ": " . v:val.text : v:val.text')
endfunction

" What kevo answers to a question, in the form of s:texts().
function! s:answer_texts(...) abort
  let texts = []
  for line in call('s:kevo', a:000)
    let m = matchlist(line, '^\(.\{-}\):\(\d\+\): \(.*\)$')
    call add(texts, empty(m) ? substitute(line, '^# ', '', '') : fnamemodify(m[1], ':t') . ':' . m[2] . ': ' . m[3])
  endfor
  return texts
endfunction

function! s:messages() abort
  return execute('messages')
endfunction

" Lets the timers run, as they do once a command has ended.
function! s:settle() abort
  sleep 50m
endfunction

let s:progress_seen = 0
function! s:wait_for_index() abort
  let waited = 0
  while get(g:, 'kevo_indexing', 0) && waited < 600
    let s:progress_seen = s:progress_seen || !empty(get(g:, 'kevo_index_progress', ''))
    sleep 100m
    let waited += 1
  endwhile
  call s:check(!get(g:, 'kevo_indexing', 0), 'zul did not finish within a minute')
endfunction

function! s:run() abort
  let sources = $KEVO_TEST_SOURCES
  if !empty($KEVO_TEST_PLUGIN)
    execute 'set runtimepath^=' . fnameescape($KEVO_TEST_PLUGIN)
    runtime plugin/kevo.vim
  endif
  call s:equal(exists(':Kevo'), 2, 'the plugin defines :Kevo')
  filetype on
  set nomore

  " CTRL-] on area opens the file and line that kevo reports for the
  " entity at that place.
  let want = matchlist(get(s:kevo('area'), 0, ''), '^area: \(.\+\)(\(\d\+\))$')
  call s:check(!empty(want), 'kevo area reports a location')
  execute 'edit ' . fnameescape(sources . '/c/main.c')
  call s:equal(&l:tagfunc, 'kevo#tagfunc', "'tagfunc' in a C buffer")
  call s:check(search('\<area(') > 0, 'main.c calls area')
  execute "normal \<C-]>"
  call s:equal([expand('%:p'), line('.')], [want[1], str2nr(want[2])], 'CTRL-] on area')
  call s:equal(kevo#tagfunc('area', '', {}),
        \ [{'name': 'area', 'filename': want[1], 'cmd': want[2], 'kind': 'function', 'qualified': 'area'}],
        \ 'the tagfunc result for area')
  call s:equal(kevo#tagfunc('no_such_name', 'c', {}), v:null, 'the tagfunc leaves an unknown name to the tags files')
  call s:equal(kevo#tagfunc('are', 'ir', {}), v:null, 'the tagfunc leaves completion to the tags files')
  tjump tally
  call s:equal(expand('%:t') . ':' . getline('.'), 'main.c:struct tally {', ':tjump tally')

  " :Kevo with a pattern: every entity that matches, with kind and qualified name.
  Kevo shape*
  call s:equal(s:texts(getqflist()), s:answer_texts('--symbols', 'shape*'), ':Kevo shape*')
  call s:equal(getqflist({'title': 1}).title, 'KEVO shape*', 'the quickfix title')
  Kevo geo::Vector::*
  call s:check(index(s:texts(getqflist()), 'geometry.cc:11: method geo::Vector::along') >= 0, ':Kevo geo::Vector::*')

  " :KevoRefs with a pattern lists each entity's references under its
  " heading; at the word under the cursor, that entity's alone.
  KevoRefs count
  let want_refs = s:answer_texts('--refs', 'count')
  call s:check(len(want_refs) >= 6, 'kevo --refs count lists places')
  call s:equal(s:texts(getqflist()), want_refs, ':KevoRefs count')
  execute 'edit ' . fnameescape(sources . '/c/main.c')
  call cursor(search('t\.count'), 1)
  call search('count', 'c', line('.'))
  KevoRefs
  call s:equal(s:texts(getqflist()), ['main.c:14: write in main: t.count = 0;',
        \ 'main.c:17: write in main: t.count = t.count + shape_count();',
        \ 'main.c:18: read in main: printf("%d shapes, area %d\n", t.count, area(&r));'],
        \ ':KevoRefs on the member count')

  " A struct tag and a function of one name (tests/editors/clash).
  let clash = sources . '/clash'
  execute 'edit ' . fnameescape(clash . '/layout.c')
  call cursor(search('^  pane_resize(p, r'), 3)
  execute "normal \<C-]>"
  call s:equal([expand('%:t'), line('.')], ['pane.c', 3], 'CTRL-] on the call of pane_resize')
  execute 'edit ' . fnameescape(clash . '/layout.c')
  call cursor(search('struct pane_resize r'), 10)
  execute "normal \<C-]>"
  call s:equal([expand('%:t'), line('.')], ['clash.h', 10], 'CTRL-] on struct pane_resize')
  call s:equal(map(kevo#tagfunc('pane_resize', '', {}), 'v:val.kind . " " . fnamemodify(v:val.filename, ":t")'),
        \ ['function pane.c', 'struct clash.h'], ':tselect pane_resize offers both')
  execute 'edit ' . fnameescape(clash . '/layout.c')
  call cursor(search('^  pane_resize(p, r'), 3)
  let calls = ['layout.c:5: call in layout_fit: pane_resize(p, r.sx, 2);',
        \ 'layout.c:9: call in layout_grow: pane_resize(p, p->sx + 1, p->sy);',
        \ 'layout.c:10: call in layout_grow: pane_resize(p, p->sx, p->sy + 1);']
  KevoRefs
  call s:equal(s:texts(getqflist()), calls, ':KevoRefs at the call')
  KevoCallers
  call s:equal(s:texts(getqflist()), calls, ':KevoCallers at the call')
  KevoDef
  call s:equal([expand('%:t'), line('.')], ['pane.c', 3], ':KevoDef at the call')
  execute 'edit ' . fnameescape(clash . '/layout.c')
  call cursor(search('^void layout_grow'), 6)
  KevoCallees
  call s:equal(s:texts(getqflist()), ['layout.c:9: call to pane_resize in layout_grow: pane_resize(p, p->sx + 1, p->sy);',
        \ 'layout.c:10: call to pane_resize in layout_grow: pane_resize(p, p->sx, p->sy + 1);'], ':KevoCallees')
  execute 'edit ' . fnameescape(clash . '/clash.h')
  KevoOutline
  call s:equal(s:texts(getloclist(0))[0:3], ['clash.h:3: macro CLASH_H', 'clash.h:5: struct pane',
        \ 'clash.h:6:   member sx', 'clash.h:7:   member sy'], ':KevoOutline')

  " The questions go to one kevo server, which answers as kevo itself does.
  " When it has died, a question starts another; with g:kevo_serve set to
  " 0, kevo runs for each question.
  let server = kevo#server()
  call s:check(get(server, 'pid', 0) > 0 && server.answered, 'a kevo server answers: ' . string(server))
  call system('kill -9 ' . get(server, 'pid', 0))
  sleep 100m
  execute 'edit ' . fnameescape(clash . '/layout.c')
  call cursor(search('^  pane_resize(p, r'), 3)
  KevoCallers
  call s:equal(s:texts(getqflist()), calls, ':KevoCallers once the server died')
  KevoRefs
  call s:equal(s:texts(getqflist()), calls, ':KevoRefs once the server died')
  let again = kevo#server()
  call s:check(get(again, 'pid', 0) > 0 && again.pid != get(server, 'pid', 0), 'another server answers: ' . string(again))
  let g:kevo_serve = 0
  KevoCallers
  call s:equal(s:texts(getqflist()), calls, ':KevoCallers with g:kevo_serve 0')
  call s:equal(kevo#server(), {}, 'no server with g:kevo_serve 0')
  unlet g:kevo_serve
  " A kevo that does not serve (an older one): kevo runs for each question.
  let older = tempname()
  call writefile(['#!/bin/sh', '[ "$1" = --serve ] && exit 3', 'exec kevo "$@"'], older)
  call setfperm(older, 'rwx------')
  let g:kevo_command = older
  for i in range(2)
    KevoCallers
    call s:equal(s:texts(getqflist()), calls, ':KevoCallers with a kevo that does not serve')
    call s:equal(kevo#server(), {}, 'no server for a kevo that does not serve')
  endfor
  unlet g:kevo_command
  call delete(older)

  " cscope keeps :cs find: with its own database the tagfunc stands aside,
  " and with 'cscopetag' CTRL-] is cscope's.
  if exists(':cscope') == 2 && executable('cscope')
    call system('cd ' . shellescape(clash) . ' && cscope -b -k *.c *.h')
    execute 'cscope add ' . fnameescape(clash . '/cscope.out') . ' ' . fnameescape(clash)
    execute 'edit ' . fnameescape(clash . '/layout.c')
    call feedkeys("\<CR>", 't')
    let listed = execute('cscope find c pane_resize')
    call s:check(listed =~# '<<layout_fit>>' && listed =~# '<<layout_grow>>',
          \ ':cs find c lists what cscope answers: ' . listed)
    call s:equal(kevo#tagfunc('pane_resize', '', {}), v:null, 'the tagfunc stands aside while cscope answers')
    cscope kill -1
    call delete(clash . '/cscope.out')
  endif
  " cscope's queries answered from the tables through kevo-cscope: the
  " callers are the function's calls only, each with its function.
  if exists(':cscope') == 2 && executable('kevo-cscope')
    set cscopeprg=kevo-cscope
    execute 'cscope add ' . fnameescape($KEVOBASE . 'ZULCS.DBF')
    call s:equal(cscope_connection(), 1, 'cscope add with kevo-cscope')
    call feedkeys("\<CR>", 't')
    let listed = execute('cscope find c pane_resize')
    call s:check(listed =~# '<<layout_fit>>' && listed =~# '<<layout_grow>>' && listed =~# '3 .*<<layout_grow>>',
          \ ':cs find c through kevo-cscope: ' . listed)
    set cscopequickfix=c-
    cscope find c pane_resize
    call s:equal(map(getqflist(), 'fnamemodify(bufname(v:val.bufnr), ":t") . ":" . v:val.lnum . " " . v:val.text'),
          \ ['layout.c:5 <<layout_fit>> pane_resize(p, r.sx, 2);',
          \  'layout.c:9 <<layout_grow>> pane_resize(p, p->sx + 1, p->sy);',
          \  'layout.c:10 <<layout_grow>> pane_resize(p, p->sx, p->sy + 1);'], ':cs find c into the quickfix list')
    set cscopequickfix& cscopeprg&
    cscope kill -1
  endif
  setlocal cscopetag
  call s:equal(type(kevo#tagfunc('pane_resize', 'c', {})), v:t_list, 'the tagfunc without a cscope connection')
  setlocal nocscopetag

  " :KevoTypes: every data type, each at the place kevo reports for it.
  KevoTypes *
  let types = getqflist()
  call s:equal(map(copy(types), 'matchstr(v:val.text, "^[^:]*")'), s:kevo('-a', '*'), ':KevoTypes * names')
  let rect = filter(copy(types), 'v:val.text =~# "^rect:"')
  let want = matchlist(get(s:kevo('rect'), 0, ''), '^rect: \(.\+\)(\(\d\+\))$')
  call s:equal(s:places(rect), [want[1] . ':' . want[2]], ':KevoTypes places rect')

  " :KevoFile: the data types of shapes.h in the location list.
  execute 'edit ' . fnameescape(sources . '/c/shapes.h')
  KevoFile
  let want = map(s:kevo('-D' . resolve(expand('%:p'))), 'substitute(v:val, "\t", ":", "")')
  call s:check(len(want) >= 2, 'kevo -D lists the types of shapes.h')
  call s:equal(map(getloclist(0), 'v:val.text . ":" . v:val.lnum'), want, ':KevoFile in shapes.h')

  " Nothing found: a message, and the quickfix list stays as it was.
  let before = getqflist({'title': 1}).title
  messages clear
  Kevo no_such_name
  call s:check(s:messages() =~# "no entity matches 'no_such_name'", 'a pattern that matches nothing is reported')
  call s:equal(getqflist({'title': 1}).title, before, 'the quickfix list after no match')

  " A pattern that kevo would take for an option is not passed: -o would
  " write the file.
  let written = sources . '/written'
  messages clear
  execute 'Kevo -o' . written
  call s:check(!filereadable(written), ':Kevo -o' . written . ' writes no file')
  call s:check(s:messages() =~# 'cannot begin with', ':Kevo -o... is refused')
  call s:equal(kevo#tagfunc('-o' . written, 'c', {}), v:null, 'the tagfunc with -o...')
  call s:check(!filereadable(written), 'the tagfunc with -o... writes no file')

  " The database through the plugin's own setting.
  let base = $KEVOBASE
  let $KEVOBASE = ''
  let g:kevo_database = base
  Kevo area
  call s:equal(len(getqflist()), 1, ':Kevo area through g:kevo_database')
  unlet g:kevo_database
  let $KEVOBASE = base

  " A changed source file: kevo exits with 102 and the plugin warns, from
  " :Kevo, :KevoRefs and the tagfunc, once the command has ended (so that
  " the jump's own message does not cover it); :KevoIndex runs zul, tells
  " its progress and its end, and makes the list again.
  for changed in [sources . '/c/shapes.c', sources . '/c/main.c']
    call writefile(readfile(changed) + ['/* changed */'], changed)
  endfor
  messages clear
  Kevo area
  call s:settle()
  call s:check(s:messages() =~# 'the index is out of date: \S*shapes\.c changed since zul indexed it',
        \ ':Kevo warns about a changed file, naming it: ' . s:messages())
  messages clear
  execute 'edit ' . fnameescape(sources . '/c/main.c')
  call cursor(search('\<area('), 1)
  call search('area', 'c', line('.'))
  KevoRefs
  call s:settle()
  call s:check(s:messages() =~# 'the index is out of date: \S*main\.c changed since',
        \ ':KevoRefs warns about the changed file, naming it: ' . s:messages())
  messages clear
  execute "normal \<C-]>"
  call s:equal(expand('%:t'), 'shapes.c', 'CTRL-] to the changed file')
  call s:settle()
  let shown = split(s:messages(), "\n")
  call s:check(!empty(shown) && shown[-1] =~# 'the index is out of date',
        \ 'the warning of CTRL-] comes after the jump: ' . string(shown))
  let files = s:kevo('-F')
  KevoRefs area
  call s:settle()
  messages clear
  let lists = getqflist({'nr': '$'}).nr
  KevoIndex
  call s:wait_for_index()
  call s:check(s:progress_seen, ':KevoIndex shows its progress')
  call s:equal(s:kevo('-F'), files, 'the files indexed again by :KevoIndex')
  call s:equal(get(g:, 'kevo_index_status', -1), 0, 'the exit status of zul')
  call s:check(s:messages() =~# 'index updated', 'the end of the index run is reported')
  call s:settle()
  call s:check(s:messages() !~# 'out of date', 'the list made again after indexing is up to date')
  call s:equal(getqflist({'title': 1}).title, 'KEVO references of area', 'the list is made again after indexing')
  call s:equal(getqflist({'nr': '$'}).nr, lists, 'the list made again replaces the old one')
  call s:equal(len(getqflist()), 1, 'the list made again holds the call of area')
endfunction

try
  call s:run()
catch
  call add(s:failures, 'error: ' . v:exception . ' at ' . v:throwpoint)
endtry
call writefile(s:failures, $KEVO_TEST_RESULT)
qall!
