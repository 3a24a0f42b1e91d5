# Installation and the Debian package: the programs (kevo, kevo-cscope, zul, kevo-lsp),
# their manual pages, the editor add-ons where Vim, Neovim and Emacs find
# installed ones, and the package's own copyright and changelog. Included
# from the top-level CMakeLists.txt once the targets exist.
include(GNUInstallDirs)

install(TARGETS kevo kevo-cscope RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(KEVO_BUILD_ZUL)
  install(TARGETS zul RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# kevo-lsp exists where the JSON library was found (see the top-level file).
if(TARGET kevo-lsp)
  install(TARGETS kevo-lsp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages, compressed as Debian installs them when gzip is at hand
# (man and mandoc read both forms).
find_program(KEVO_GZIP gzip)
set(kevo_man_pages kevo.1 kevo-cscope.1)
if(KEVO_BUILD_ZUL)
  list(APPEND kevo_man_pages zul.1)
endif()
if(TARGET kevo-lsp)
  list(APPEND kevo_man_pages kevo-lsp.1)
endif()
foreach(page IN LISTS kevo_man_pages)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(KEVO_GZIP)
    set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${KEVO_GZIP} -9nc ${source} > ${compressed}
      DEPENDS ${source} VERBATIM)
    list(APPEND kevo_man_outputs ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(kevo_man_outputs)
  add_custom_target(kevo_man ALL DEPENDS ${kevo_man_outputs})
endif()

# Vim and Neovim load every package under pack/*/start of their site folders:
# share/vim/vimfiles is on Vim's 'packpath' (Debian's Vim, prefix /usr), and
# share/nvim/site on Neovim's through XDG_DATA_DIRS (/usr and /usr/local).
set(kevo_vim_files
  plugin/kevo.vim
  autoload/kevo.vim
  doc/kevo.txt
  doc/tags)
foreach(site vim/vimfiles nvim/site)
  foreach(file IN LISTS kevo_vim_files)
    get_filename_component(folder ${file} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/editors/vim/${file}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/${site}/pack/kevo/start/kevo/${folder})
  endforeach()
endforeach()

# Emacs has share/emacs/site-lisp of both prefixes on its load-path.
install(FILES ${PROJECT_SOURCE_DIR}/editors/emacs/kevo.el
  DESTINATION ${CMAKE_INSTALL_DATADIR}/emacs/site-lisp)

# kevo is linked statically on purpose (see the top-level file); lintian's
# override says so where lintian looks for it.
if(KEVO_STATIC_KEVO)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kevo)
endif()

# The copyright and changelog, where Debian wants them for every package.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(KEVO_GZIP)
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND ${KEVO_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(kevo_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The Debian package: cpack -G DEB in the build folder (scripts/package.sh).
if(NOT WIN32)
  set(CPACK_PACKAGE_NAME kevo)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "KEVO maintainers")
  set(KEVO_PACKAGE_MAINTAINER "KEVO maintainers <kevo@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
  set(CPACK_PACKAGE_CONTACT "${KEVO_PACKAGE_MAINTAINER}")
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps finds the shared libraries the programs link: the C++
  # runtime and, for zul, libclang's.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "vim | neovim | emacs")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The first line of packaging/description is the synopsis, the rest the
  # long description.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/description kevo_synopsis LIMIT_COUNT 1)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${kevo_synopsis}")
  file(READ ${PROJECT_SOURCE_DIR}/packaging/description kevo_description)
  string(FIND "${kevo_description}" "\n" kevo_first_end)
  math(EXPR kevo_first_end "${kevo_first_end} + 1")
  string(SUBSTRING "${kevo_description}" ${kevo_first_end} -1 kevo_description)
  string(STRIP "${kevo_description}" kevo_description)
  set(CPACK_PACKAGE_DESCRIPTION "${kevo_description}")
  include(CPack)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/editor_tests.cmake)
