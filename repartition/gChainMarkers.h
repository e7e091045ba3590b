#pragma once
// The markers of the repartition window's chains and which one a chain step
// may print. A step is one shell line, run in a bash of its own; it echoes at
// most one marker, after its command and before the line's ending
// ("... ; echo REPAIR" + gSudoKill, "... && echo COMPLETED" + gSudoKill, or
// "echo COMPLETED" + gSudoKill alone). The window takes a marker line only
// when it is, whole, the marker of the step that runs, the first time in
// that step's bash, and for a map-tool step only once the tool has been sent
// its last command: a tool's output, a name it prints or a line echoing what
// a user typed can never stand in for it.
//
// Each chain and the markers of its steps, in order (a step without one is
// "-"):
//   read the map      tool -
//   delete, hide,
//   reveal, rebuild   tool COMPLETED
//   add               tool ADDPARTITIONCREATED; unmount -; tool ADDPARTITIONMAPPED;
//                     unmount -; format ADDPARTITIONFORMATTED; then either the
//                     icon and name steps (-, -, COMPLETED) or the COMPLETED follow-up
//   shift             Slabshift -; unmount -; tool COMPLETED
//   shrink            Extentor READYFORSHRINK; tool REPAIR
//   grow              tool READYFOREXPAND; unmount -; Extentor REPAIR (or
//                     echo COMPLETED for a volume that is not HFS+)

#include <QByteArray>
#include <QList>
#include <QString>

class gChainMarkers {
public:
    // Every marker word a chain step can echo.
    static const QList<QByteArray>& All();
    static bool IsMarker(const QByteArray& word);
    // The marker a chain line echoes at its end (lineEnd, gSudoKill, taken
    // off first when the line ends with it); "" when it echoes none.
    static QByteArray OfLine(const QString& line, const QString& lineEnd);
};
