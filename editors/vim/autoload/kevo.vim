" kevo.vim - the work behind the commands of plugin/kevo.vim.
"
" Every question is one run of kevo. Locations come through its batch mode
" in the form "line:path", which no path can make ambiguous; the exit status
" 102 means that a reported file changed since zul indexed it.

let s:save_cpo = &cpo
set cpo&vim

let s:FOUND = 101
let s:STALE = 102
let s:last_query = {}
let s:index_job = v:null

" Settings, buffer-local first.
function! s:setting(name, default) abort
  return get(b:, 'kevo_' . a:name, get(g:, 'kevo_' . a:name, a:default))
endfunction

" The database base name, as kevo's -f takes it: the setting, else KEVOBASE,
" else the folder of the nearest ZULCS.DBF above the current file or folder.
" Empty when none is found: kevo then reads the current folder.
function! kevo#database() abort
  let base = s:setting('database', '')
  if !empty(base)
    return base
  endif
  if !empty($KEVOBASE)
    return $KEVOBASE
  endif
  let start = empty(expand('%:p')) ? getcwd() : expand('%:p:h')
  let found = findfile('ZULCS.DBF', fnameescape(start) . ';')
  if empty(found)
    return ''
  endif
  return fnamemodify(found, ':p:h') . (has('win32') ? '\' : '/')
endfunction

" Runs kevo with the database option and the arguments; returns the output
" lines and the exit status.
function! s:kevo(args) abort
  let base = kevo#database()
  let argv = [s:setting('command', 'kevo')]
  if !empty(base)
    call add(argv, '-f' . base)
  endif
  let argv += a:args
  let lines = systemlist(join(map(argv, 'shellescape(v:val)')))
  let status = v:shell_error
  return [map(lines, 'substitute(v:val, "\r$", "", "")'), status]
endfunction

function! s:warn(message) abort
  echohl WarningMsg
  echomsg 'KEVO: ' . a:message
  echohl None
endfunction

" The warning for the exit status 102, and the optional re-index.
function! s:check_stale(status) abort
  if a:status != s:STALE
    return
  endif
  call s:warn('the index is out of date: a listed file changed since zul indexed it (:KevoIndex updates it)')
  if s:setting('index_on_stale', 0) && s:index_job is v:null
    call kevo#index('')
  endif
endfunction

" Output that is not a result (kevo's own message about the database).
function! s:report_failure(lines, what) abort
  let messages = filter(copy(a:lines), 'v:val !~# "^\\s*$"')
  if empty(messages)
    call s:warn(a:what . ' not found')
  else
    call s:warn(join(messages, ' '))
  endif
endfunction

" kevo reads an argument that begins with "-" as an option (-o would write
" a file), so such a pattern, which no name matches, is never passed.
function! s:option_like(pattern) abort
  return a:pattern =~# '^-'
endfunction

" Batch mode for a pattern: a list of [path, line], and the status.
function! s:locations(pattern, extra) abort
  if s:option_like(a:pattern)
    return [[], 100, ['a pattern cannot begin with "-"']]
  endif
  let [lines, status] = s:kevo(a:extra + ['-b%d:%s', a:pattern])
  let found = []
  for text in lines
    let m = matchlist(text, '^\(\d\+\):\(.\+\)$')
    if !empty(m)
      call add(found, [m[2], str2nr(m[1])])
    endif
  endfor
  if empty(found) && status != s:FOUND && status != s:STALE
    return [[], status, lines]
  endif
  return [found, status, []]
endfunction

" The text of a line of a file, for the quickfix list: from its buffer when
" it is loaded, else from the file (each file read once per query).
function! s:line_text(path, line, cache) abort
  if !s:setting('show_text', 1)
    return ''
  endif
  let buffer = bufnr(a:path)
  if buffer > 0 && bufloaded(buffer)
    return trim(get(getbufline(buffer, a:line), 0, ''))
  endif
  if !has_key(a:cache, a:path)
    let a:cache[a:path] = filereadable(a:path) ? readfile(a:path) : []
  endif
  return trim(get(a:cache[a:path], a:line - 1, ''))
endfunction

function! s:items(places, label) abort
  let cache = {}
  let items = []
  let seen = {}
  for [path, line] in a:places
    let key = path . "\n" . line
    if has_key(seen, key)
      continue
    endif
    let seen[key] = 1
    let text = s:line_text(path, line, cache)
    call add(items, {'filename': path, 'lnum': line,
          \ 'text': empty(a:label) ? text : a:label . ': ' . text})
  endfor
  return items
endfunction

" Fills the quickfix list (or the window's location list) and opens it. A
" list made again replaces the current one when that is still the same list.
function! s:show(items, title, loclist, replace) abort
  let what = {'title': a:title, 'items': a:items}
  let window = win_getid()
  let current = a:loclist ? getloclist(0, {'title': 1}) : getqflist({'title': 1})
  let action = a:replace && get(current, 'title', '') ==# a:title ? 'r' : ' '
  if a:loclist
    call setloclist(0, [], action, what)
    if s:setting('open_list', 1)
      lwindow
    endif
  else
    call setqflist([], action, what)
    if s:setting('open_list', 1)
      botright cwindow
    endif
  endif
  " The list is shown; the cursor stays where the question was asked.
  call win_gotoid(window)
endfunction

" :Kevo {pattern}: every location of the symbols that match the pattern.
function! kevo#locations(pattern, ...) abort
  let replace = a:0 > 0 && a:1
  let s:last_query = {'function': 'kevo#locations', 'args': [a:pattern]}
  let [places, status, failure] = s:locations(a:pattern, [])
  if empty(places)
    call s:report_failure(failure, "'" . a:pattern . "'")
    return
  endif
  call s:show(s:items(places, ''), 'KEVO ' . a:pattern, 0, replace)
  call s:check_stale(status)
endfunction

" :KevoRefs [{name}]: every place that refers to the name, or to the word
" under the cursor.
function! kevo#references(name, ...) abort
  let replace = a:0 > 0 && a:1
  let name = empty(a:name) ? expand('<cword>') : a:name
  if empty(name)
    call s:warn('no name given and none under the cursor')
    return
  endif
  let s:last_query = {'function': 'kevo#references', 'args': [name]}
  let [lines, status] = s:kevo(['-R' . name])
  let places = []
  for text in lines
    let m = matchlist(text, '^\(.\+\)\t\(\d\+\)$')
    if !empty(m)
      call add(places, [m[1], str2nr(m[2])])
    endif
  endfor
  if empty(places)
    call s:report_failure(status == s:FOUND ? [] : lines, 'references of ' . name)
    return
  endif
  call s:show(s:items(places, ''), 'KEVO references of ' . name, 0, replace)
endfunction

" :KevoTypes {pattern}: the data types that match, each at its definition.
" The list gives names and record numbers; one batch run per type, selected
" by its record number, finds its location, up to g:kevo_types_max of them.
function! kevo#types(pattern, ...) abort
  let replace = a:0 > 0 && a:1
  if s:option_like(a:pattern)
    call s:warn('a pattern cannot begin with "-"')
    return
  endif
  let s:last_query = {'function': 'kevo#types', 'args': [a:pattern]}
  let [lines, status] = s:kevo(['-B', a:pattern])
  let types = []
  for text in lines
    let m = matchlist(text, '^\(.\+\)\t\(\d\+\)$')
    if !empty(m)
      call add(types, [m[1], m[2]])
    endif
  endfor
  if empty(types)
    call s:report_failure(status == s:FOUND ? [] : lines, "data types '" . a:pattern . "'")
    return
  endif
  let limit = s:setting('types_max', 200)
  let items = []
  let stale = 0
  let cache = {}
  for [name, record] in types
    if len(items) >= limit
      call add(items, {'text': name . ' (location not looked up: more than ' . limit . ' types)'})
      continue
    endif
    let [places, status, _] = s:locations(name, ['-r' . record])
    let stale = stale || status == s:STALE
    if empty(places)
      call add(items, {'text': name})
    else
      let [path, line] = places[0]
      call add(items, {'filename': path, 'lnum': line,
            \ 'text': name . ': ' . s:line_text(path, line, cache)})
    endif
  endfor
  call s:show(items, 'KEVO data types ' . a:pattern, 0, replace)
  call s:check_stale(stale ? s:STALE : s:FOUND)
endfunction

" :KevoFile: the data types of the current file, in the location list.
function! kevo#file_types(...) abort
  let replace = a:0 > 0 && a:1
  let path = expand('%:p')
  if empty(path)
    call s:warn('the buffer has no file')
    return
  endif
  let s:last_query = {'function': 'kevo#file_types', 'args': []}
  " zul records the real path, symbolic links resolved.
  let [lines, status] = s:kevo(['-D' . resolve(path)])
  let items = []
  for text in lines
    let m = matchlist(text, '^\(.\+\)\t\(\d\+\)$')
    if !empty(m)
      call add(items, {'bufnr': bufnr('%'), 'lnum': str2nr(m[2]), 'text': m[1]})
    endif
  endfor
  if empty(items)
    call s:report_failure(status == s:FOUND ? [] : lines, 'data types of ' . fnamemodify(path, ':~:.'))
    return
  endif
  call s:show(items, 'KEVO data types of ' . fnamemodify(path, ':t'), 1, replace)
endfunction

" The 'tagfunc': the definition of the name, for CTRL-], :tag and :tjump.
" Returns v:null, so that Vim looks in its tags files, for insert-mode
" completion, for a regular expression and when KEVO knows no such name.
function! kevo#tagfunc(pattern, flags, info) abort
  if a:flags =~# '[ir]' || empty(a:pattern)
    return v:null
  endif
  " An exact name: a star in it would make a prefix or substring search.
  if a:pattern =~# '[*[:space:]]'
    return v:null
  endif
  let [places, status, _] = s:locations(a:pattern, [])
  if empty(places)
    return v:null
  endif
  call s:check_stale(status)
  return map(places, '{"name": a:pattern, "filename": v:val[0], "cmd": string(v:val[1]), "kind": ""}')
endfunction

" The folder that holds every indexed file: where zul ran, or below it.
function! s:indexed_root() abort
  let [lines, status] = s:kevo(['-F'])
  if status != s:FOUND
    return ''
  endif
  let root = ''
  for path in lines
    let folder = fnamemodify(path, ':h')
    if empty(root)
      let root = folder
    endif
    while !empty(root) && stridx(folder . '/', root . '/') != 0
      let parent = fnamemodify(root, ':h')
      let root = parent ==# root ? '' : parent
    endwhile
  endfor
  return root
endfunction

" :KevoIndex [{root}]: runs zul on the tree in the background, into the
" database KEVO reads, and repeats the last query when it is done.
function! kevo#index(root) abort
  if s:index_job isnot v:null
    call s:warn('zul is already running')
    return
  endif
  let root = a:root
  if empty(root)
    let root = s:setting('index_root', '')
  endif
  if empty(root)
    let root = s:indexed_root()
  endif
  if empty(root)
    let root = getcwd()
  endif
  let root = fnamemodify(root, ':p')
  let base = kevo#database()
  let argv = [s:setting('zul_command', 'zul')]
  if !empty(base)
    let argv += ['-f', base]
  endif
  let argv += [root]
  let s:index_output = []
  let g:kevo_indexing = 1
  if has('nvim')
    let s:index_job = jobstart(argv, {
          \ 'on_stdout': function('s:nvim_output'),
          \ 'on_stderr': function('s:nvim_output'),
          \ 'on_exit': {job, status, event -> s:index_done(status)}})
    if s:index_job <= 0
      let s:index_job = v:null
    endif
  else
    let s:index_job = job_start(argv, {
          \ 'out_cb': {channel, text -> add(s:index_output, text)},
          \ 'err_cb': {channel, text -> add(s:index_output, text)},
          \ 'exit_cb': {job, status -> s:index_done(status)}})
    if job_status(s:index_job) ==# 'fail'
      let s:index_job = v:null
    endif
  endif
  if s:index_job is v:null
    let g:kevo_indexing = 0
    call s:warn('cannot start ' . argv[0])
    return
  endif
  echomsg 'KEVO: indexing ' . root . ' with zul'
endfunction

function! s:nvim_output(job, data, event) abort
  let s:index_output += filter(copy(a:data), '!empty(v:val)')
endfunction

function! s:index_done(status) abort
  let s:index_job = v:null
  let g:kevo_indexing = 0
  let g:kevo_index_status = a:status
  let summary = empty(s:index_output) ? '' : ': ' . s:index_output[-1]
  if a:status == 2
    call s:warn('zul failed' . summary)
    return
  endif
  if a:status == 1
    call s:warn('zul indexed with errors (see :messages)')
    for text in s:index_output
      echomsg text
    endfor
  else
    echomsg 'KEVO: index updated' . summary
  endif
  if !empty(s:last_query) && s:setting('reload', 1)
    call call(s:last_query.function, s:last_query.args + [1])
  endif
endfunction

" The output of the last :KevoIndex run (for :messages and the tests).
function! kevo#index_output() abort
  return copy(get(s:, 'index_output', []))
endfunction

let &cpo = s:save_cpo
unlet s:save_cpo
