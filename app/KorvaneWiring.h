#pragma once
// Hands the application core, the main window and the repartition window
// the windows they open (see core/KorvaneServices.h).
void KorvaneWiring();
