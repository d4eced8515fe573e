# The layers of the client, lowest first. A source file under src/ belongs to the layer of the
# first rule whose pattern matches its path (relative to src/); features/ folders hold core
# controllers and models beside their screens, so the rules go by file name there.
# src/CMakeLists.txt makes one target of each layer; QoviLayerCheck.cmake holds the includes to it.
set(QOVI_LAYER_RULES
  "^(core|platform|data)/" core
  "^features/[^/]+/[^/]+_(controller|model)\\.(h|cpp)$" core
  "^widgets/" widgets
  "^features/" screens
  "^app/" app
  "^main\\.cpp$" qovi
  "^cli/" cli)

# The layers each layer may include besides itself.
set(QOVI_LAYER_USES_core "")
set(QOVI_LAYER_USES_widgets core)
set(QOVI_LAYER_USES_screens core widgets)
set(QOVI_LAYER_USES_app core widgets screens)
set(QOVI_LAYER_USES_qovi core widgets screens app)
set(QOVI_LAYER_USES_cli core)

# Sets `out` to the layer of `path` (relative to src/), or to an empty string for none.
function(qovi_layer_of path out)
  set(_rules ${QOVI_LAYER_RULES})
  set(_found "")
  while(_rules)
    list(POP_FRONT _rules _pattern _layer)
    if(path MATCHES "${_pattern}")
      set(_found ${_layer})
      break()
    endif()
  endwhile()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()
