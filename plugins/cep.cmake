# The two CEP extensions, each laid out in build/<preset>/plugins/<bundle id>/ as the launcher
# installer copies it (unsigned: see cmake/lay_out_cep.mjs). The lock file pins the bundler.
find_program(ZILK_NODE node REQUIRED)
foreach(_extension premiere-cep=zilk.launcher.cep aftereffects-cep=zilk.launcher.ae.cep)
    string(REPLACE "=" ";" _pair ${_extension})
    list(GET _pair 0 _folder)
    list(GET _pair 1 _bundle)
    set(_source ${PROJECT_SOURCE_DIR}/plugins/${_folder})
    set(_out ${CMAKE_BINARY_DIR}/plugins/${_bundle})
    file(GLOB_RECURSE _inputs CONFIGURE_DEPENDS ${_source}/mimetype ${_source}/CSXS/* ${_source}/client/*
         ${_source}/host/* ${PROJECT_SOURCE_DIR}/plugins/shared/connection.js
         ${PROJECT_SOURCE_DIR}/plugins/shared/file_names.js
         ${PROJECT_SOURCE_DIR}/plugins/shared/param_defaults.js
         ${PROJECT_SOURCE_DIR}/plugins/cep-common/*)
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/plugins/${_bundle}.stamp
        COMMAND ${ZILK_NODE} ${PROJECT_SOURCE_DIR}/cmake/lay_out_cep.mjs --source ${_source} --out ${_out}
                --stamp ${CMAKE_BINARY_DIR}/plugins/${_bundle}.stamp
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/lay_out_cep.mjs ${PROJECT_SOURCE_DIR}/cmake/product_version.mjs
                ${PROJECT_SOURCE_DIR}/VERSION ${_inputs} ${PROJECT_SOURCE_DIR}/package-lock.json
        COMMENT "Laying out the CEP extension ${_bundle}"
        VERBATIM)
    add_custom_target(cep_${_folder} ALL DEPENDS ${CMAKE_BINARY_DIR}/plugins/${_bundle}.stamp)
endforeach()
