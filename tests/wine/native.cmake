# The native side of the wine tests, included from tests/CMakeLists.txt:
# for the 32-bit DLL (tests wine.*, under wine32) and the 64-bit one (wine64.*,
# under wine64), CTest builds the DLL and the test programs in a cross build
# below this build tree, creates one wine prefix per run, checks the DLL's
# exports and imports, and runs the programs under wine against the scripted
# peer.
include(${PROJECT_SOURCE_DIR}/cmake/DefExports.cmake)
find_program(TARSEL_BASH NAMES bash)
find_program(TARSEL_WINEBOOT NAMES wineboot)

# One set of tests per DLL: prefix of the names, toolchain, MinGW triplet,
# wine loader and prefix architecture.
function(tarsel_wine_tests kind toolchain triplet winearch)
  find_program(TARSEL_${kind}_MINGW_CXX NAMES ${triplet}-g++-posix ${triplet}-g++)
  find_program(TARSEL_${kind}_OBJDUMP NAMES ${triplet}-objdump)
  find_program(TARSEL_${kind}_WINE NAMES ${ARGN} PATHS /usr/lib/wine)
  if(NOT TARSEL_${kind}_MINGW_CXX OR NOT TARSEL_${kind}_OBJDUMP OR NOT TARSEL_${kind}_WINE
     OR NOT TARSEL_WINEBOOT OR NOT TARSEL_BASH OR NOT TARGET scripted-peer)
    message(WARNING "MinGW ${triplet}, its wine or the scripted peer missing: the ${kind} tests "
                    "are not registered (scripts/test installs the packages)")
    return()
  endif()
  set(wine ${TARSEL_${kind}_WINE})
  set(wineDir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(crossDir ${CMAKE_BINARY_DIR}/${kind}-${winearch})
  set(crossBin ${crossDir}/lib)
  set(wineWork ${CMAKE_BINARY_DIR}/${kind}-work)
  set(buildType ${CMAKE_BUILD_TYPE})
  if(NOT buildType)
    set(buildType RelWithDebInfo)
  endif()
  # Inside the build tree, so that the tests run as root in CI too, and
  # never touch the user's own prefix.
  # Mono and Gecko are of no use to the tests: not offered, not installed.
  set(wineEnvironment WINEPREFIX=${CMAKE_BINARY_DIR}/${kind}-prefix WINEARCH=${winearch}
                      WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)

  add_test(NAME ${kind}.cross_build
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${crossDir}
            -DTOOLCHAIN=${PROJECT_SOURCE_DIR}/cmake/${toolchain}
            "-DGENERATOR=${CMAKE_GENERATOR}" -DBUILD_TYPE=${buildType}
            -P ${wineDir}/cross_build.cmake)
  set_tests_properties(${kind}.cross_build PROPERTIES FIXTURES_SETUP ${kind}_build TIMEOUT 900)

  # The first start of wine creates its prefix, which takes a while: once
  # per run, before every test that starts wine.
  add_test(NAME ${kind}.prefix COMMAND ${wine} wineboot --init)
  set_tests_properties(${kind}.prefix PROPERTIES
    FIXTURES_SETUP ${kind}_prefix ENVIRONMENT "${wineEnvironment}" TIMEOUT 300)

  # The header must declare as many functions as the .def exports.
  tarsel_def_export_count(defExportCount)
  add_test(NAME ${kind}.dll_exports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TARSEL_${kind}_OBJDUMP} -DDLL=${crossBin}/TarselServer_c.dll
            -DWINEARCH=${winearch} -DHEADER=${PROJECT_SOURCE_DIR}/include/TarselServer_c.h
            -DCOUNT=${defExportCount} -P ${wineDir}/check_dll_exports.cmake)
  set_tests_properties(${kind}.dll_exports PROPERTIES FIXTURES_REQUIRED ${kind}_build TIMEOUT 60)
  add_test(NAME ${kind}.capi_dll_exports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TARSEL_${kind}_OBJDUMP} -DDLL=${crossBin}/capi/tarsel.dll
            -DWINEARCH=${winearch} -DHEADER=${PROJECT_SOURCE_DIR}/include/tarsel/tarsel.h
            -P ${wineDir}/check_dll_exports.cmake)
  set_tests_properties(${kind}.capi_dll_exports PROPERTIES
    FIXTURES_REQUIRED ${kind}_build TIMEOUT 60)

  # name, GoogleTest filter, peer script (or none)
  set(wineCases
    "exports|Exports.*|"
    "version|Version.ResourceCarriesTheProjectVersion|"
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
    set(program ${wine} ${crossBin}/tarsel_wine_tests.exe --gtest_filter=${filter})
    if(script)
      add_test(NAME ${kind}.${name}
        COMMAND ${TARSEL_BASH} ${wineDir}/run_against_peer.sh $<TARGET_FILE:scripted-peer>
                ${wineDir}/peer/${script}.script ${wineDir}/peer/${script}.frames
                ${wineWork}/${name} -- ${program})
    else()
      add_test(NAME ${kind}.${name} COMMAND ${program})
    endif()
    set_tests_properties(${kind}.${name} PROPERTIES
      FIXTURES_REQUIRED "${kind}_build;${kind}_prefix" ENVIRONMENT "${wineEnvironment}"
      TIMEOUT 120)
  endforeach()

  # name, GoogleTest filter: against a real tarsel-server's TLS listener, or
  # its plain one on the IPv6 loopback.
  if(TARGET tarsel-server)
    set(serverCases
        "addresses|Addresses.Ipv6ReachesTheServerAndAnUnknownNameIsRefused"
        "tls_open|TlsOpen.*"
        "tls_deadline|TlsDeadline.BoundsAHandshakeThatTricklesIn"
        "tls_signature|Tls.SignatureIsMadeAndCheckedOverTheSystemsTls"
        "tls_round_trip|Tls.DataAndFilesRoundTripThroughTheServersCipher"
        "tls_refusal|TlsRefusal.AServerTheClientCannotVerifyIsRefusedWithItsReason")
    foreach(serverCase IN LISTS serverCases)
      string(REPLACE "|" ";" serverCase "${serverCase}")
      list(GET serverCase 0 name)
      list(GET serverCase 1 filter)
      add_test(NAME ${kind}.${name}
        COMMAND ${TARSEL_BASH} ${wineDir}/run_against_server.sh $<TARGET_FILE:tarsel-server>
                $<TARGET_FILE:scripted-peer>
                ${wineWork}/${name} -- ${wine} ${crossBin}/tarsel_wine_tests.exe
                --gtest_filter=${filter})
      set_tests_properties(${kind}.${name} PROPERTIES
        FIXTURES_REQUIRED "${kind}_build;${kind}_prefix" ENVIRONMENT "${wineEnvironment}"
        TIMEOUT 180)
    endforeach()
  endif()

  add_test(NAME ${kind}.capi_texts COMMAND ${wine} ${crossBin}/capi/tarsel_capi_wine_test.exe)
  set_tests_properties(${kind}.capi_texts PROPERTIES
    FIXTURES_REQUIRED "${kind}_build;${kind}_prefix" ENVIRONMENT "${wineEnvironment}" TIMEOUT 60)

  add_test(NAME ${kind}.import_library COMMAND ${wine} ${crossBin}/tarsel_import_caller.exe)
  set_tests_properties(${kind}.import_library PROPERTIES
    FIXTURES_REQUIRED "${kind}_build;${kind}_prefix" ENVIRONMENT "${wineEnvironment}" TIMEOUT 60)
endfunction()

tarsel_wine_tests(wine mingw-i686.cmake i686-w64-mingw32 win32 wine)
tarsel_wine_tests(wine64 mingw-x86_64.cmake x86_64-w64-mingw32 win64 wine64)
