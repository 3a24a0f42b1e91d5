" kevo.vim - the work behind the commands of plugin/kevo.vim.
"
" Every question is one run of kevo. The questions of entities (--symbols,
" --def, --refs, --callers, --callees, --outline) answer in lines
" "PATH:LINE: TEXT", with headings that begin with "# "; the data types come
" through batch mode in the form "line:path". The exit status 102 means that
" a reported file changed since zul indexed it.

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
" lines (standard error's among them) and the exit status. The question goes
" to the kevo server (kevo --serve), started at the first question and kept
" running; when it cannot answer, kevo is run for the question alone. kevo
" is started directly, without a shell: Neovim's systemlist() takes the
" argument list, Vim 9 a job whose output is read until it ends. A shell
" would cost more than kevo's answer itself and would need every argument
" quoted.
function! s:kevo(args) abort
  let base = kevo#database()
  let argv = [s:setting('command', 'kevo')]
  if !empty(base)
    call add(argv, '-f' . base)
  endif
  let argv += a:args
  if !executable(argv[0])
    return [['cannot run ' . argv[0] . ': no such program (see g:kevo_command)'], -1]
  endif
  let served = s:served(argv[0], argv[1:])
  if served isnot v:null
    return served
  endif
  if has('nvim')
    let lines = systemlist(argv)
    let status = v:shell_error
  elseif has('job') && has('channel')
    let [lines, status] = s:run_job(argv)
  else
    let lines = systemlist(join(map(argv, 'shellescape(v:val)')))
    let status = v:shell_error
  endif
  return [map(lines, 'substitute(v:val, "\r$", "", "")'), status]
endfunction

" The kevo server: one kevo --serve process that answers question after
" question (each a JSON line [ID, ARGUMENTS], each answer a JSON line [ID,
" {"status": S, "out": TEXT, "err": TEXT}]), so that a question costs no
" process start. It is started at the first question, for the program and
" the current folder of that question, started again when it has ended or
" either changed, and not again for a program that never answered (an older
" kevo). g:kevo_serve set to 0 runs kevo for each question instead.
let s:server = {}
let s:server_refused = {}
let s:server_id = 0

function! s:server_stop() abort
  if empty(s:server)
    return
  endif
  if has('nvim')
    silent! call jobstop(s:server.job)
  else
    silent! call job_stop(s:server.job)
  endif
  let s:server = {}
endfunction

function! s:server_running() abort
  if empty(s:server)
    return 0
  endif
  if has('nvim')
    return jobwait([s:server.job], 0)[0] == -1
  endif
  return job_status(s:server.job) ==# 'run'
endfunction

" The running server for `program`, started when needed; {} when there is
" none.
function! s:server_for(program) abort
  if !s:setting('serve', 1) || has_key(s:server_refused, a:program)
        \ || !(has('nvim') || (has('job') && has('channel')))
    call s:server_stop()
    return {}
  endif
  if !empty(s:server) && (s:server.program !=# a:program || s:server.folder !=# getcwd() || !s:server_running())
    call s:server_stop()
  endif
  if !empty(s:server)
    return s:server
  endif
  let argv = [a:program, '--serve']
  let server = {'program': a:program, 'folder': getcwd(), 'answered': 0}
  if has('nvim')
    let server.lines = []
    let server.partial = ''
    let server.ended = 0
    let server.job = jobstart(argv, {'on_stdout': function('s:nvim_server_output', [server]),
          \ 'on_exit': {job, status, event -> extend(server, {'ended': 1})}})
    if server.job <= 0
      let s:server_refused[a:program] = 1
      return {}
    endif
  else
    let server.job = job_start(argv, {'mode': 'json', 'in_io': 'pipe', 'out_io': 'pipe', 'err_io': 'null'})
    if job_status(server.job) !=# 'run'
      let s:server_refused[a:program] = 1
      return {}
    endif
    let server.channel = job_getchannel(server.job)
  endif
  let s:server = server
  return server
endfunction

" The running server's process number and whether it has answered; {}
" when none runs.
function! kevo#server() abort
  if !s:server_running()
    return {}
  endif
  return {'pid': has('nvim') ? jobpid(s:server.job) : job_info(s:server.job).process, 'answered': s:server.answered}
endfunction

" Neovim: the server's output, gathered into whole lines.
function! s:nvim_server_output(server, job, data, event) abort
  let a:server.partial .= a:data[0]
  for part in a:data[1:]
    call add(a:server.lines, a:server.partial)
    let a:server.partial = part
  endfor
endfunction

" Asks the server; [lines, status] as s:kevo() returns them, or v:null when
" there is no server or it did not answer.
function! s:served(program, args) abort
  let server = s:server_for(a:program)
  if empty(server)
    return v:null
  endif
  let timeout = s:setting('serve_timeout', 60000)
  if has('nvim')
    let s:server_id += 1
    let server.lines = []
    try
      call chansend(server.job, json_encode([s:server_id, a:args]) . "\n")
    catch
      call s:server_lost(server)
      return v:null
    endtry
    call wait(timeout, {-> !empty(server.lines) || server.ended}, 1)
    let answer = empty(server.lines) ? v:null : json_decode(server.lines[0])
    let answer = type(answer) == v:t_list && len(answer) == 2 && answer[0] == s:server_id ? answer[1] : v:null
  else
    let answer = ch_evalexpr(server.channel, a:args, {'timeout': timeout})
  endif
  if type(answer) != v:t_dict || type(get(answer, 'out', 0)) != v:t_string
        \ || type(get(answer, 'err', 0)) != v:t_string || type(get(answer, 'status', '')) != v:t_number
    call s:server_lost(server)
    return v:null
  endif
  let server.answered = 1
  let lines = split(answer.out, "\n") + split(answer.err, "\n")
  return [map(lines, 'substitute(v:val, "\r$", "", "")'), answer.status]
endfunction

" A server that did not answer is stopped; one that never answered is not
" started again for its program.
function! s:server_lost(server) abort
  if !a:server.answered
    let s:server_refused[a:server.program] = 1
  endif
  call s:server_stop()
endfunction

" Vim: runs argv as a job, its standard input empty and its standard error
" on the same pipe as its output, and waits for its end. Returns the output
" lines and the exit status.
function! s:run_job(argv) abort
  let job = job_start(a:argv, {'in_io': 'null', 'err_io': 'out', 'out_mode': 'raw', 'drop': 'never'})
  if job_status(job) ==# 'fail'
    return [['cannot run ' . a:argv[0]], -1]
  endif
  let channel = job_getchannel(job)
  let output = ''
  while ch_status(channel) =~# '^\%(open\|buffered\)$'
    let output .= ch_readraw(channel, {'timeout': 1000})
  endwhile
  while job_status(job) ==# 'run'
    sleep 1m
  endwhile
  return [split(output, "\n"), job_info(job).exitval]
endfunction

function! s:warn(message) abort
  echohl WarningMsg
  echomsg 'KEVO: ' . a:message
  echohl None
endfunction

" The warning for the exit status 102, and the optional re-index. FILES are
" the files of the places listed: those written since the tables are named
" in the warning. The warning is given once the command has ended, so that
" the message of a jump or of the list window does not overwrite it.
function! s:check_stale(status, files) abort
  if a:status != s:STALE
    return
  endif
  let message = 'the index is out of date: ' . s:changed_files(a:files)
        \ . ' since zul indexed it (:KevoIndex updates it)'
  if has('timers')
    call timer_start(0, {timer -> s:warn(message)})
  else
    call s:warn(message)
  endif
  if s:setting('index_on_stale', 0) && s:index_job is v:null
    call kevo#index('')
  endif
endfunction

" "FILE changed", "FILE and N other listed files changed", or "a listed file
" changed" when none of FILES was written after the tables (kevo compares
" each file's time and size with what zul recorded; the file's time against
" the tables' is what the add-on can tell).
function! s:changed_files(files) abort
  let base = kevo#database()
  let tables = empty(base) ? 'ZULCS.DBF' : base =~# '[/\\]$' ? base . 'ZULCS.DBF' : base . 'CS.DBF'
  let written = getftime(tables)
  let changed = filter(uniq(sort(map(copy(a:files), 'fnamemodify(v:val, ":p")'))),
        \ 'written >= 0 && getftime(v:val) >= written')
  if empty(changed)
    return 'a listed file changed'
  endif
  let first = fnamemodify(changed[0], ':~:.')
  if len(changed) == 1
    return first . ' changed'
  endif
  return first . ' and ' . (len(changed) - 1) . ' other listed file' . (len(changed) > 2 ? 's' : '') . ' changed'
endfunction

" The files of quickfix items that have one.
function! s:files_of(items) abort
  return map(filter(copy(a:items), 'has_key(v:val, "filename")'), 'v:val.filename')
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

" The answer of one question of entities: its places as quickfix items
" (the text after "PATH:LINE: "), headings as items without a place, and
" what else kevo said (its messages on standard error).
function! s:answer(lines) abort
  let items = []
  let messages = []
  for text in a:lines
    let m = matchlist(text, '^\(.\{-}\):\(\d\+\): \(.*\)$')
    if !empty(m)
      call add(items, {'filename': m[1], 'lnum': str2nr(m[2]), 'text': m[3]})
    elseif text =~# '^# '
      call add(items, {'text': text[2:], 'valid': 0})
    elseif text !~# '^\s*$'
      call add(messages, text)
    endif
  endfor
  return [items, messages]
endfunction

" The target of a question: the pattern, or without one the entity under
" the cursor, given by its place (kevo --at FILE:LINE:COLUMN NAME). Empty
" with a warning when there is neither.
function! s:target(pattern) abort
  if !empty(a:pattern)
    if s:option_like(a:pattern)
      call s:warn('a pattern cannot begin with "-"')
      return []
    endif
    return [a:pattern]
  endif
  let name = expand('<cword>')
  if empty(name) || empty(expand('%:p'))
    call s:warn('no name given and none under the cursor')
    return []
  endif
  return ['--at', s:place_text(), name]
endfunction

" The cursor's place as FILE:LINE:COLUMN, the file as zul records it
" (symbolic links resolved).
function! s:place_text() abort
  return resolve(expand('%:p')) . ':' . line('.') . ':' . col('.')
endfunction

" The label of a target in titles and messages.
function! s:label(target) abort
  return a:target[0] ==# '--at' ? a:target[2] : a:target[0]
endfunction

" Asks one question (an option such as '--refs') about a target and shows
" the answer in the quickfix list, or in the location list. Returns the
" places found.
function! s:ask(option, target, title, loclist, ...) abort
  let replace = a:0 > 0 && a:1
  let s:last_query = {'function': function('s:ask'), 'args': [a:option, a:target, a:title, a:loclist]}
  let [lines, status] = s:kevo([a:option] + a:target)
  let [items, messages] = s:answer(lines)
  let places = filter(copy(items), 'has_key(v:val, "filename")')
  if empty(places)
    call s:report_failure(messages, a:title)
    return []
  endif
  call s:show(items, 'KEVO ' . a:title, a:loclist, replace)
  call s:check_stale(status, s:files_of(places))
  return places
endfunction

" :Kevo {pattern}: every entity that matches, with its kind and qualified name.
function! kevo#symbols(pattern, ...) abort
  let target = s:target(a:pattern)
  if !empty(target)
    call call('s:ask', ['--symbols', target, a:pattern, 0] + a:000)
  endif
endfunction

" :KevoRefs [{pattern}]: every place that refers to the entity (each with its
" access and the function it stands in).
function! kevo#references(pattern, ...) abort
  let target = s:target(a:pattern)
  if !empty(target)
    call call('s:ask', ['--refs', target, 'references of ' . s:label(target), 0] + a:000)
  endif
endfunction

" :KevoCallers [{pattern}] and :KevoCallees [{pattern}].
function! kevo#callers(pattern, ...) abort
  let target = s:target(a:pattern)
  if !empty(target)
    call call('s:ask', ['--callers', target, 'callers of ' . s:label(target), 0] + a:000)
  endif
endfunction

function! kevo#callees(pattern, ...) abort
  let target = s:target(a:pattern)
  if !empty(target)
    call call('s:ask', ['--callees', target, 'calls from ' . s:label(target), 0] + a:000)
  endif
endfunction

" :KevoOutline: the entities declared in the current file, nested, in the
" window's location list.
function! kevo#outline(...) abort
  let path = expand('%:p')
  if empty(path)
    call s:warn('the buffer has no file')
    return
  endif
  call call('s:ask', ['--outline', [resolve(path)], 'outline of ' . fnamemodify(path, ':t'), 1] + a:000)
endfunction

" :KevoDef [{pattern}]: to the definition of the entity under the cursor (or
" of the pattern's); a list when there are several.
function! kevo#definition(pattern) abort
  let target = s:target(a:pattern)
  if empty(target)
    return
  endif
  let title = 'definition of ' . s:label(target)
  let [lines, status] = s:kevo(['--def'] + target)
  let [items, messages] = s:answer(lines)
  let places = filter(copy(items), 'has_key(v:val, "filename")')
  if empty(places)
    call s:report_failure(messages, title)
  elseif len(places) == 1
    normal! m'
    if fnamemodify(places[0].filename, ':p') !=# expand('%:p')
      execute 'edit ' . fnameescape(places[0].filename)
    endif
    call cursor(places[0].lnum, 1)
  else
    let s:last_query = {'function': function('s:ask'), 'args': ['--def', target, title, 0]}
    call s:show(items, 'KEVO ' . title, 0, 0)
  endif
  call s:check_stale(status, s:files_of(places))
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
  call s:check_stale(stale ? s:STALE : s:FOUND, s:files_of(items))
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

" True while cscope connections answer tag searches: then :cs find (which
" asks the 'tagfunc' as well) and, with 'cscopetag', CTRL-] stay cscope's.
function! s:cscope_owns(flags) abort
  if !exists('*cscope_connection') || cscope_connection() == 0
    return 0
  endif
  return a:flags !~# 'c' || &cscopetag
endfunction

" The 'tagfunc': the definition of the entity, for CTRL-], :tag and :tjump.
" CTRL-] on a name asks for the entity at the cursor's place, so that a
" call goes to the function even where a struct has its name; :tag NAME
" asks for every entity of the name (a qualified name works too). Returns
" v:null, so that Vim searches as it would without it (tags files, cscope),
" for insert-mode completion, a regular expression, a name KEVO does not
" know, and a search that cscope answers.
function! kevo#tagfunc(pattern, flags, info) abort
  if a:flags =~# '[ir]' || empty(a:pattern) || s:option_like(a:pattern) || s:cscope_owns(a:flags)
    return v:null
  endif
  if a:pattern =~# '[*?[:space:]]'
    return v:null
  endif
  let places = []
  if a:flags =~# 'c' && a:pattern ==# expand('<cword>') && !empty(expand('%:p'))
    let [lines, status] = s:kevo(['--def', '--at', s:place_text(), a:pattern])
    let places = filter(s:answer(lines)[0], 'has_key(v:val, "filename")')
  endif
  if empty(places)
    let [lines, status] = s:kevo(['--def', a:pattern])
    let places = filter(s:answer(lines)[0], 'has_key(v:val, "filename")')
  endif
  if empty(places)
    return v:null
  endif
  call s:check_stale(status, s:files_of(places))
  " The text after the place is "KIND QUALIFIED_NAME".
  return map(places, '{"name": a:pattern, "filename": v:val.filename, "cmd": string(v:val.lnum),'
        \ . ' "kind": matchstr(v:val.text, "^\\S\\+"), "qualified": matchstr(v:val.text, "\\S\\+$")}')
endfunction

" The folder the tables were written for: kevo --root, the folder that holds
" every file of the tree (the system and library headers the tables list
" have no say), or '' when kevo gives none.
function! s:indexed_root() abort
  let [lines, status] = s:kevo(['--root'])
  return status == s:FOUND && !empty(lines) ? lines[0] : ''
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
  let s:index_root = root
  let s:index_start = reltime()
  let g:kevo_indexing = 1
  let g:kevo_index_progress = 'starting zul'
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
          \ 'out_cb': {channel, text -> s:index_line(text)},
          \ 'err_cb': {channel, text -> s:index_line(text)},
          \ 'exit_cb': {job, status -> s:index_done(status)}})
    if job_status(s:index_job) ==# 'fail'
      let s:index_job = v:null
    endif
  endif
  if s:index_job is v:null
    let g:kevo_indexing = 0
    let g:kevo_index_progress = ''
    call s:warn('cannot start ' . argv[0])
    return
  endif
  echomsg 'KEVO: indexing ' . root . ' with zul'
  " The progress stays on screen while zul runs: the time so far and zul's
  " last line, once a second and whenever zul writes.
  if has('timers')
    let s:index_timer = timer_start(1000, {timer -> s:show_progress()}, {'repeat': -1})
  endif
endfunction

function! s:nvim_output(job, data, event) abort
  for text in a:data
    if !empty(text)
      call s:index_line(text)
    endif
  endfor
endfunction

function! s:index_line(text) abort
  call add(s:index_output, a:text)
  call s:show_progress()
endfunction

" The progress line in g:kevo_index_progress (for a 'statusline') and in the
" command line, without adding to the message history.
function! s:show_progress() abort
  if s:index_job is v:null
    return
  endif
  let seconds = float2nr(reltimefloat(reltime(s:index_start)))
  let last = empty(s:index_output) ? 'indexing ' . s:index_root : s:index_output[-1]
  let g:kevo_index_progress = 'zul ' . seconds . ' s: ' . last
  let text = 'KEVO: ' . g:kevo_index_progress
  let width = &columns - 12
  if width > 20 && strdisplaywidth(text) > width
    let text = strcharpart(text, 0, width) . '...'
  endif
  echo text
endfunction

function! s:index_done(status) abort
  let s:index_job = v:null
  if exists('s:index_timer')
    call timer_stop(s:index_timer)
    unlet s:index_timer
  endif
  let g:kevo_indexing = 0
  let g:kevo_index_progress = ''
  let g:kevo_index_status = a:status
  let seconds = float2nr(reltimefloat(reltime(s:index_start)))
  let summary = empty(s:index_output) ? '' : ': ' . s:index_output[-1]
  if a:status == 2
    call s:warn('zul failed after ' . seconds . ' s' . summary)
    return
  endif
  if a:status == 1
    call s:warn('zul indexed with errors in ' . seconds . ' s (see :messages)')
    for text in s:index_output
      echomsg text
    endfor
  else
    echomsg 'KEVO: index updated in ' . seconds . ' s' . summary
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
