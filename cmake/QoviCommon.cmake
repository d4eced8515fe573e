# One interface target carries the flags of every target of ours; third-party headers come in as
# system includes so their warnings never fail our build.
add_library(qovi_options INTERFACE)
target_compile_definitions(qovi_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_FOREACH
  QOVI_VERSION="${PROJECT_VERSION}")
if(MSVC)
  target_compile_options(qovi_options INTERFACE /W4 /permissive- /utf-8 /Zc:__cplusplus)
  if(QOVI_WERROR)
    target_compile_options(qovi_options INTERFACE /WX)
  endif()
else()
  target_compile_options(qovi_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough
    # copyWith takes designated initializers that leave the other fields empty on purpose.
    -Wno-missing-field-initializers)
  if(QOVI_WERROR)
    target_compile_options(qovi_options INTERFACE -Werror)
  endif()
  if(QOVI_SANITIZE)
    target_compile_options(qovi_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(qovi_options INTERFACE -fsanitize=address,undefined)
    target_compile_definitions(qovi_options INTERFACE _GLIBCXX_ASSERTIONS)
    # GCC's flow analysis sees through the sanitizers' checks badly and warns of uninitialized
    # members inside libstdc++ (std::regex's states), which is not our code.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(qovi_options INTERFACE -Wno-maybe-uninitialized)
    endif()
  endif()
endif()
