# Helpers that turn the page folder and the icon into generated C++ sources (see tools/).

# quillbay_asset_table(TARGET name DIR folder OUTPUT file.cpp FUNCTION ns::fn [DEPENDS targets...])
# Adds the always-run target `name` that (re)writes `file.cpp` with the table of every file below
# `folder`, behind the function `ns::fn` returning a quillbay::context::AssetSet. The tool rewrites
# the output only when a file of the folder changed, so an unchanged page costs a folder scan.
function(quillbay_asset_table)
  cmake_parse_arguments(ARG "" "TARGET;DIR;OUTPUT;FUNCTION" "DEPENDS" ${ARGN})
  add_custom_target(${ARG_TARGET}
    COMMAND tools_embed_assets --dir ${ARG_DIR} --output ${ARG_OUTPUT} --function ${ARG_FUNCTION}
    BYPRODUCTS ${ARG_OUTPUT}
    COMMENT "Embedding the page files of ${ARG_DIR}"
    VERBATIM)
  add_dependencies(${ARG_TARGET} tools_embed_assets ${ARG_DEPENDS})
endfunction()
