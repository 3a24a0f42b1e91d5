" kevo.vim - find definitions and references through KEVO from Vim and Neovim
" The functions are in autoload/kevo.vim; :help kevo tells how to use them.

if exists('g:loaded_kevo') || &compatible
  finish
endif
let g:loaded_kevo = 1

command! -nargs=1 Kevo call kevo#locations(<q-args>)
command! -nargs=? KevoRefs call kevo#references(<q-args>)
command! -nargs=1 KevoTypes call kevo#types(<q-args>)
command! -nargs=0 KevoFile call kevo#file_types()
command! -nargs=? -complete=dir KevoIndex call kevo#index(<q-args>)

" CTRL-], :tag and :tjump through KEVO in C and C++ buffers, unless the user
" chose another tag function (or set g:kevo_tagfunc to 0).
if exists('+tagfunc')
  augroup kevo
    autocmd!
    autocmd FileType c,cpp,objc,objcpp
          \ if get(g:, 'kevo_tagfunc', 1) && empty(&l:tagfunc) |
          \   setlocal tagfunc=kevo#tagfunc |
          \ endif
  augroup END
endif
