# The native side of the wine tests, included from tests/CMakeLists.txt:
# CTest builds the Windows DLL and the test programs in a cross build below
# this build tree, creates one wine prefix per run, checks the DLL's exports
# and imports, and runs the programs under wine against the scripted peer.
find_program(TARSEL_MINGW_CXX NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++)
find_program(TARSEL_MINGW_OBJDUMP NAMES i686-w64-mingw32-objdump)
find_program(TARSEL_WINE NAMES wine)
find_program(TARSEL_WINEBOOT NAMES wineboot)
find_program(TARSEL_BASH NAMES bash)

if(NOT TARSEL_MINGW_CXX OR NOT TARSEL_MINGW_OBJDUMP OR NOT TARSEL_WINE OR NOT TARSEL_WINEBOOT
   OR NOT TARSEL_BASH OR NOT TARGET scripted-peer)
  message(WARNING "MinGW i686, wine or the scripted peer missing: the wine tests are not "
                  "registered (scripts/test installs the packages)")
else()
  set(wineDir ${CMAKE_CURRENT_LIST_DIR})
  set(crossDir ${CMAKE_BINARY_DIR}/wine-win32)
  set(crossBin ${crossDir}/lib)
  set(wineWork ${CMAKE_BINARY_DIR}/wine-work)
  set(buildType ${CMAKE_BUILD_TYPE})
  if(NOT buildType)
    set(buildType RelWithDebInfo)
  endif()
  # Inside the build tree, so that the tests run as root in CI too, and
  # never touch the user's own prefix.
  # Mono and Gecko are of no use to the tests: not offered, not installed.
  set(wineEnvironment WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEARCH=win32 WINEDEBUG=-all
                      WINEDLLOVERRIDES=mscoree,mshtml=)

  add_test(NAME wine.cross_build
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${crossDir}
            -DTOOLCHAIN=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
            "-DGENERATOR=${CMAKE_GENERATOR}" -DBUILD_TYPE=${buildType}
            -P ${wineDir}/cross_build.cmake)
  set_tests_properties(wine.cross_build PROPERTIES FIXTURES_SETUP wine_build TIMEOUT 900)

  # The first start of wine creates its prefix, which takes a while: once
  # per run, before every test that starts wine.
  add_test(NAME wine.prefix COMMAND ${TARSEL_WINEBOOT} --init)
  set_tests_properties(wine.prefix PROPERTIES
    FIXTURES_SETUP wine_prefix ENVIRONMENT "${wineEnvironment}" TIMEOUT 300)

  add_test(NAME wine.dll_exports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TARSEL_MINGW_OBJDUMP} -DDLL=${crossBin}/TarselServer_c.dll
            -DHEADER=${PROJECT_SOURCE_DIR}/include/TarselServer_c.h
            -P ${wineDir}/check_dll_exports.cmake)
  set_tests_properties(wine.dll_exports PROPERTIES FIXTURES_REQUIRED wine_build TIMEOUT 60)

  # name, GoogleTest filter, peer script (or none)
  set(wineCases
    "exports|Exports.*|"
    "client_texts|ClientTexts.AreTheGbkBytesOfTheirChineseForm|client_texts"
    "socket_library_starts|SocketLibrary.StartedOnlyWhileConnectionsAreOpen|socket_library_starts"
    "socket_library_own_start|SocketLibrary.ApplicationsOwnStartSurvives|socket_library_own_start"
    "text_operation|Shapes.TextOperationDeliversTheTextUpToItsFirstNul|text_operation"
    "verify_operation|Shapes.VerifyOperationWritesOnlyAFailure|verify_operation"
    "bytes_operation|Shapes.BytesOperationDeliversExactlyTheAnswersBytes|bytes_operation"
    "file_operation|Shapes.FileOperationWritesTheAnswerToTheOutputFile|file_operation"
    "large_file|Shapes.LargestFileAFrameCarriesIsStreamedAndALargerOneRefused|large_file")
  foreach(wineCase IN LISTS wineCases)
    string(REPLACE "|" ";" wineCase "${wineCase}")
    list(GET wineCase 0 name)
    list(GET wineCase 1 filter)
    list(GET wineCase 2 script)
    set(program ${TARSEL_WINE} ${crossBin}/tarsel_wine_tests.exe --gtest_filter=${filter})
    if(script)
      add_test(NAME wine.${name}
        COMMAND ${TARSEL_BASH} ${wineDir}/run_against_peer.sh $<TARGET_FILE:scripted-peer>
                ${wineDir}/peer/${script}.script ${wineDir}/peer/${script}.frames
                ${wineWork}/${name} -- ${program})
    else()
      add_test(NAME wine.${name} COMMAND ${program})
    endif()
    set_tests_properties(wine.${name} PROPERTIES
      FIXTURES_REQUIRED "wine_build;wine_prefix" ENVIRONMENT "${wineEnvironment}" TIMEOUT 120)
  endforeach()

  add_test(NAME wine.import_library COMMAND ${TARSEL_WINE} ${crossBin}/tarsel_import_caller.exe)
  set_tests_properties(wine.import_library PROPERTIES
    FIXTURES_REQUIRED "wine_build;wine_prefix" ENVIRONMENT "${wineEnvironment}" TIMEOUT 60)
endif()
