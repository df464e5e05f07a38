# The layers of the packages, lowest first (see src/README.md). A package
# may use packages of its own layer and of lower ones, never of a higher
# one; kh_package() calls kh_layer_check() and configuring stops on a
# dependency that points upwards. Within the web layer the core lies below
# the page areas and they lie below web/alle, which joins them.
set(KH_LAYERS platform domain web_core web_area web_all program)
set(KH_LAYER_platform
  common config db dbschema schema pruefung kompakt httpd tlsx tmpl money fmtde i18n odswriter ziplimit
  schriften sysinfo uploadpath zertifikat smime geheim totp webauthnx flash testutil pdfgen pdfa bilder qrbild
  pdfreader)
set(KH_LAYER_domain
  anschrift feiertage afa perm audit auth users settings finance betriebe contacts gdpr mail mailtexte pdfsig
  belegexport cronjobs scheduler demo korrektur versand erechnung artikeldaten listenexport
  newsletter betriebe_erkennung finance_provider finance_sepa finance_paypal finance_sumup vat liquiditaet
  xrviewer_model xrviewer_i18n xrviewer_xmlx xrviewer_schema xrviewer_parse
  xrviewer_codes xrviewer_check xrviewer_render)
set(KH_LAYER_web_core web)
set(KH_LAYER_web_area web_start web_verwaltung
  web_vertrieb web_artikel web_kunden web_betriebe web_belege)
set(KH_LAYER_web_all web_alle)
set(KH_LAYER_program cmd)

# The rank of a package (name without "kh_") in KH_LAYERS, or -1.
function(kh_layer_rank package out)
  set(rank -1)
  set(i 0)
  foreach(layer IN LISTS KH_LAYERS)
    if(package IN_LIST KH_LAYER_${layer})
      set(rank ${i})
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# kh_layer_check(NAME DEP...): NAME's layer must be known and no DEP of
# our own (kh_*) may lie in a higher layer.
function(kh_layer_check name)
  kh_layer_rank(${name} own)
  if(own EQUAL -1)
    message(FATAL_ERROR "Paket ${name}: keiner Schicht zugeordnet (cmake/layers.cmake, src/README.md)")
  endif()
  list(GET KH_LAYERS ${own} own_layer)
  foreach(dep IN LISTS ARGN)
    if(NOT dep MATCHES "^kh_(.+)$")
      continue()
    endif()
    set(dep_name ${CMAKE_MATCH_1})
    kh_layer_rank(${dep_name} rank)
    if(rank EQUAL -1)
      message(FATAL_ERROR "Paket ${name} nutzt ${dep_name}, das keiner Schicht zugeordnet ist (cmake/layers.cmake)")
    endif()
    if(rank GREATER own)
      list(GET KH_LAYERS ${rank} dep_layer)
      message(FATAL_ERROR "Paket ${name} (Schicht ${own_layer}) darf ${dep_name} (Schicht ${dep_layer}) nicht nutzen: "
                          "eine Schicht nutzt nur sich selbst und tiefere")
    endif()
  endforeach()
endfunction()
