#pragma once
// Puts the installer, the uninstaller, the installer's start-up check and
// the web version check in place of the core's stand-ins.

#include "core/KorvaneServices.h"

void InstallWiring(KorvaneServices::Hooks& hooks);

// What the installer's start-up check asks: a program of the manifest (the
// disk commands among them) missing, outdated or not root's alone, or a
// support folder that is not root's alone.
bool Install_Needed();
