# The layers of the packages, lowest first (see src/README.md). A package
# may use packages of its own layer and of lower ones, never of a higher
# one; kh_package() calls kh_layer_check() and configuring stops on a
# dependency that points upwards. Within the web layer the core lies below
# the page areas and they lie below web/alle, which joins them. Within the
# domain, the concepts of betriebe/ form a graph of their own (below).
set(KH_LAYERS platform domain web_core web_area web_all program)
set(KH_LAYER_platform
  common config db dbschema schema pruefung kompakt httpd tlsx curlx tmpl money fmtde i18n odswriter ziplimit verdichten
  schriften sysinfo uploadpath zertifikat smime geheim totp webauthnx flash testutil pdfgen pdfa bilder qrbild
  pdfreader)
set(KH_LAYER_domain
  anschrift gaeb feiertage afa projects personal lohn calendar perm audit auth users settings finance contacts gdpr mail mailtexte pdfsig
  belegexport dbdump backup cronjobs scheduler demo korrektur shipping shop erechnung artikeldaten listenexport subscriptions dataimport
  miete
  tasks documents newsletter finance_provider finance_sepa finance_paypal finance_sumup finance_bankimport finance_anlagen steuerberater vat liquiditaet finance_berichte finance_audit
  xrviewer_model xrviewer_i18n xrviewer_xmlx xrviewer_schema xrviewer_parse
  xrviewer_codes xrviewer_check xrviewer_render)
# The concepts of the business domain (src/betriebe/<concept>/, packages
# betriebe_<concept>), lowest first. KH_BETRIEBE_USES_<concept> lists the
# concepts that one may use; each must stand earlier in the list, so that
# the concepts form no cycle. A test binary may link more (TEST_LIBS).
set(KH_BETRIEBE_CONCEPTS stamm sepa kunden artikel lager belege zahlungen mahnwesen ausgabe vertraege erkennung
  eingang gaeb)
set(KH_BETRIEBE_USES_stamm)
set(KH_BETRIEBE_USES_sepa stamm)
set(KH_BETRIEBE_USES_kunden stamm sepa)
set(KH_BETRIEBE_USES_artikel stamm)
set(KH_BETRIEBE_USES_lager stamm artikel)
set(KH_BETRIEBE_USES_belege stamm kunden artikel lager)
set(KH_BETRIEBE_USES_zahlungen stamm sepa kunden belege)
set(KH_BETRIEBE_USES_mahnwesen stamm kunden belege)
set(KH_BETRIEBE_USES_ausgabe stamm kunden artikel belege)
set(KH_BETRIEBE_USES_vertraege stamm kunden)
set(KH_BETRIEBE_USES_erkennung stamm)
set(KH_BETRIEBE_USES_eingang stamm sepa kunden belege erkennung)
set(KH_BETRIEBE_USES_gaeb stamm kunden artikel belege)
foreach(concept IN LISTS KH_BETRIEBE_CONCEPTS)
  list(APPEND KH_LAYER_domain betriebe_${concept})
endforeach()

set(KH_LAYER_web_core web)
set(KH_LAYER_web_area web_start web_verwaltung
  web_vertrieb web_artikel web_kunden web_betriebe web_belege web_buchhaltung web_bank web_eingang web_auswertungen
  web_steuer web_zahlungen web_organisation web_sicherung web_daten web_abonnements web_projekte web_kalender web_gaeb
  web_aufgaben web_dokumente web_personal web_miete web_shop web_versand)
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

# kh_concept_check(NAME DEP): between two concepts of betriebe/, DEP must be
# one that NAME may use, and the table itself must point downwards only.
function(kh_concept_check name dep)
  if(NOT name MATCHES "^betriebe_(.+)$")
    return()
  endif()
  set(own ${CMAKE_MATCH_1})
  if(NOT dep MATCHES "^betriebe_(.+)$")
    return()
  endif()
  set(other ${CMAKE_MATCH_1})
  list(FIND KH_BETRIEBE_CONCEPTS ${own} own_rank)
  foreach(used IN LISTS KH_BETRIEBE_USES_${own})
    list(FIND KH_BETRIEBE_CONCEPTS ${used} used_rank)
    if(used_rank EQUAL -1 OR used_rank GREATER_EQUAL own_rank)
      message(FATAL_ERROR "Begriff ${own} darf ${used} nicht nutzen: ${used} steht in KH_BETRIEBE_CONCEPTS nicht "
                          "vor ${own} (cmake/layers.cmake)")
    endif()
  endforeach()
  if(NOT other IN_LIST KH_BETRIEBE_USES_${own})
    message(FATAL_ERROR "Paket ${name} darf ${dep} nicht nutzen: ${other} fehlt in KH_BETRIEBE_USES_${own} "
                        "(cmake/layers.cmake)")
  endif()
endfunction()

# kh_layer_check(NAME DEP...): NAME's layer must be known, no DEP of our
# own (kh_*) may lie in a higher layer, and between two concepts of
# betriebe/ the edge must be one the concept table allows.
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
    kh_concept_check(${name} ${dep_name})
  endforeach()
endfunction()
