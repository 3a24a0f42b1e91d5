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

" kevo -R output as 'path:line', each place once, in order.
function! s:reference_places(name) abort
  let places = []
  for line in s:kevo('-R' . a:name)
    let place = substitute(line, '\t', ':', '')
    if index(places, place) < 0
      call add(places, place)
    endif
  endfor
  return places
endfunction

function! s:messages() abort
  return execute('messages')
endfunction

function! s:wait_for_index() abort
  let waited = 0
  while get(g:, 'kevo_indexing', 0) && waited < 600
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

  " CTRL-] on area opens the file and line that `kevo area` reports.
  let want = matchlist(get(s:kevo('area'), 0, ''), '^area: \(.\+\)(\(\d\+\))$')
  call s:check(!empty(want), 'kevo area reports a location')
  execute 'edit ' . fnameescape(sources . '/c/main.c')
  call s:equal(&l:tagfunc, 'kevo#tagfunc', "'tagfunc' in a C buffer")
  call s:check(search('\<area(') > 0, 'main.c calls area')
  execute "normal \<C-]>"
  call s:equal([expand('%:p'), line('.')], [want[1], str2nr(want[2])], 'CTRL-] on area')
  call s:equal(kevo#tagfunc('area', 'c', {}),
        \ [{'name': 'area', 'filename': want[1], 'cmd': want[2], 'kind': ''}], 'the tagfunc result for area')
  call s:equal(kevo#tagfunc('no_such_name', 'c', {}), v:null, 'the tagfunc leaves an unknown name to the tags files')
  call s:equal(kevo#tagfunc('are', 'ir', {}), v:null, 'the tagfunc leaves completion to the tags files')
  tjump tally
  call s:equal(expand('%:t') . ':' . getline('.'), 'main.c:struct tally {', ':tjump tally')

  " :Kevo with a prefix: every place batch mode reports, each with its line.
  Kevo shape*
  let want_places = map(s:kevo('-b%s:%d', 'shape*'), 'v:val')
  call s:check(len(want_places) >= 2, 'kevo finds shape*')
  call s:equal(s:places(getqflist()), want_places, ':Kevo shape*')
  call s:equal(getqflist({'title': 1}).title, 'KEVO shape*', 'the quickfix title')
  call s:check(getqflist()[0].text =~# 'shape', 'a quickfix entry shows its source line')

  " :KevoRefs with a name and with the word under the cursor.
  KevoRefs count
  let want_refs = s:reference_places('count')
  call s:check(len(want_refs) >= 2, 'kevo -Rcount lists places')
  call s:equal(s:places(getqflist()), want_refs, ':KevoRefs count')
  execute 'edit ' . fnameescape(sources . '/c/main.c')
  call cursor(search('t\.count'), 1)
  call search('count', 'c', line('.'))
  KevoRefs
  call s:equal(s:places(getqflist()), want_refs, ':KevoRefs on the word count')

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
  call s:check(s:messages() =~# "'no_such_name' not found", 'a pattern that matches nothing is reported')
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
  " :Kevo and from the tagfunc; :KevoIndex runs zul and makes the list again.
  let changed = sources . '/c/shapes.c'
  call writefile(readfile(changed) + ['/* changed */'], changed)
  messages clear
  Kevo area
  call s:check(s:messages() =~# 'the index is out of date', ':Kevo warns about a changed file')
  messages clear
  call kevo#tagfunc('area', 'c', {})
  call s:check(s:messages() =~# 'the index is out of date', 'the tagfunc warns about a changed file')
  messages clear
  let files = s:kevo('-F')
  let lists = getqflist({'nr': '$'}).nr
  KevoIndex
  call s:wait_for_index()
  call s:equal(s:kevo('-F'), files, 'the files indexed again by :KevoIndex')
  call s:equal(get(g:, 'kevo_index_status', -1), 0, 'the exit status of zul')
  call s:check(s:messages() =~# 'index updated', 'the end of the index run is reported')
  call s:check(s:messages() !~# 'out of date', 'the list made again after indexing is up to date')
  call s:equal(getqflist({'title': 1}).title, 'KEVO area', 'the list is made again after indexing')
  call s:equal(getqflist({'nr': '$'}).nr, lists, 'the list made again replaces the old one')
  call s:equal(len(getqflist()), 1, 'the list made again holds area')
endfunction

try
  call s:run()
catch
  call add(s:failures, 'error: ' . v:exception . ' at ' . v:throwpoint)
endtry
call writefile(s:failures, $KEVO_TEST_RESULT)
qall!
