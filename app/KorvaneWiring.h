#pragma once
// Hands the application core the real windows of the subsystems that are
// built (see core/KorvaneServices.h).
void KorvaneWiring();
