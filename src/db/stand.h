#pragma once
// One answer to "did another process commit?" per web request: the scope
// db::VersionScope, declared in common/stand_je_anfrage.h so that the web router
// opens it without this layer's headers.
#include "common/stand_je_anfrage.h"
