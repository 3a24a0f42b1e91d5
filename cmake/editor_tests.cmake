# The editor add-ons and the manual pages under CTest, with the build's own
# kevo and zul (scripts/package.sh runs the same editor tests on the
# installed package). Each editor's test is there when the editor is.
if(KEVO_BUILD_TESTS AND KEVO_BUILD_ZUL AND NOT WIN32 AND NOT KEVO_SANITIZE)
  set(kevo_editor_test ${PROJECT_SOURCE_DIR}/tests/editors/run.sh)
  foreach(editor vim nvim)
    find_program(KEVO_${editor}_PROGRAM ${editor})
    if(KEVO_${editor}_PROGRAM)
      add_test(NAME editor_${editor}
        COMMAND ${kevo_editor_test} ${PROJECT_BINARY_DIR} ${editor}:${PROJECT_SOURCE_DIR}/editors/vim)
    endif()
  endforeach()
  find_program(KEVO_emacs_PROGRAM emacs)
  if(KEVO_emacs_PROGRAM)
    add_test(NAME editor_emacs
      COMMAND ${kevo_editor_test} ${PROJECT_BINARY_DIR} emacs:${PROJECT_SOURCE_DIR}/editors/emacs)
  endif()
  find_program(KEVO_MANDOC mandoc)
  if(KEVO_MANDOC)
    add_test(NAME man_pages
      COMMAND ${KEVO_MANDOC} -Tlint -Wwarning ${PROJECT_SOURCE_DIR}/man/kevo.1 ${PROJECT_SOURCE_DIR}/man/zul.1
              ${PROJECT_SOURCE_DIR}/man/kevo-lsp.1)
  endif()
endif()
