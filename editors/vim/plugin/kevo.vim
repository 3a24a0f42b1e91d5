" kevo.vim - find definitions and references through KEVO from Vim and Neovim
" The functions are in autoload/kevo.vim; :help kevo tells how to use them.

if exists('g:loaded_kevo') || &compatible
  finish
endif
let g:loaded_kevo = 1

command! -nargs=1 Kevo call kevo#symbols(<q-args>)
command! -nargs=? KevoDef call kevo#definition(<q-args>)
command! -nargs=? KevoRefs call kevo#references(<q-args>)
command! -nargs=? KevoCallers call kevo#callers(<q-args>)
command! -nargs=? KevoCallees call kevo#callees(<q-args>)
command! -nargs=0 KevoOutline call kevo#outline()
command! -nargs=1 KevoTypes call kevo#types(<q-args>)
command! -nargs=0 KevoFile call kevo#file_types()
command! -nargs=? -complete=dir KevoIndex call kevo#index(<q-args>)

" CTRL-], :tag and :tjump through KEVO in C and C++ buffers, unless the user
" chose another tag function, gave CTRL-] to cscope ('cscopetag'), or set
" g:kevo_tagfunc to 0.
if exists('+tagfunc')
  augroup kevo
    autocmd!
    autocmd FileType c,cpp,objc,objcpp
          \ if get(g:, 'kevo_tagfunc', 1) && empty(&l:tagfunc) && !&cscopetag |
          \   setlocal tagfunc=kevo#tagfunc |
          \ endif
  augroup END
endif
