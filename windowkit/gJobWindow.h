#pragma once
// What the windows that run a job have in common (the verify and repair,
// defragment, resize, shift, new partition, installer and New Version
// windows, and the other windows that hold a privileged shell):
//
//  - Their picture buttons as a table: each index of the window's `buttons`
//    control array gets a face (the Go, Close or Show Help role, or a picture
//    of the window's own), a title, a description, the labels it feeds and
//    the state it opens in (Open); its Action event runs the window's handler
//    for that index and its RefreshWindow event repaints the whole window
//    (Connect).
//  - File > Close (Control-W, Command-W on Mac OS X): bound to the window's own
//    close check, and reachable from the keyboard whether or not the window
//    shows a menu bar of its own (BindFileClose).
//  - The close of a window whose job runs in a bash: a window never closes
//    while a bash of its job still runs. Closing interrupts what runs and
//    waits for the bash to end (the shell's Done), ending it by force after a
//    grace period; only then does the window go on with what follows a job
//    (mounting the volume again, closing). gCloseWait keeps that order.
//  - The test seams every such window offers: the shell each new window owns
//    and a look at each window once it is shown (gJobWindowSeams).
//
// The window kit knows no shell: a window tells gCloseWait, through two
// functions, whether its bash still runs and how to end it at once, and
// calls ShellEnded from its shell's Done.

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QLabel;
class QWidget;
class gCanvasButton;
class gPrivilegedShell;

namespace gJobWindow {

// A picture button's face and texts.
struct Face {
    QImage picture;
    QImage mask;
    QString title;
    QString description;
};

// The roles' faces: Go (the window's main action), Close (the button that
// closes or cancels) and Show Help.
Face Go(const QString& title, const QString& description);
Face Close(const QString& title, const QString& description);
Face Help();

// Gives the button its face: `caption` shows the title (nullptr: none),
// `descriptionLabel` the description while the pointer is over it.
void Open(gCanvasButton* button, const Face& face, QLabel* caption, QLabel* descriptionLabel, bool enabled);

// Connects buttons[0] to buttons[count - 1]: Action runs action(index) (a
// failure in it ends only that handler), RefreshWindow repaints the window.
void Connect(QWidget* window, gCanvasButton* const* buttons, int count, std::function<void(int)> action);

// The window and every control on it, repainted (after a button changed).
void Repaint(QWidget* window);

// File > Close runs `close` while the window is the active one, from the
// menu item and from its key.
void BindFileClose(QWidget* window, std::function<void()> close);

// The content widget of `window`, below the shared menus (a bar of the
// window's own where the system has no global one), at least width by height.
QWidget* Column(QWidget* window, int width, int height);
// Gives a window made by Column the size that shows its form at width by
// height with the menu bar above it.
void ResizeAroundForm(QWidget* window, int width, int height);

} // namespace gJobWindow

// The order of a closing job window: Start when the close has been decided
// and the window's bash interrupted; the window closes (Finish) once the bash
// has ended, or after kWaitMs when it has not (it is then ended by force).
class gCloseWait : public QObject {
    Q_OBJECT
public:
    // How long a closing window waits for an interrupted bash to end before
    // it ends the bash by force.
    static constexpr int kWaitMs = 6000;

    // running: whether a bash of the job still runs; endNow: ends it and
    // what runs in it at once; finish: what the window does once no bash
    // runs (called once).
    gCloseWait(QObject* parent, std::function<bool()> running, std::function<void()> endNow,
               std::function<void()> finish);

    // The close has been decided: Finish now when no bash runs, else once it
    // has ended.
    void Start();
    // From the shell's Done: a closing window may finish now.
    void ShellEnded();

    bool Closing() const { return closing_; }
    bool Finished() const { return finished_; }

private:
    void Finish();

    std::function<bool()> running_;
    std::function<void()> endNow_;
    std::function<void()> finish_;
    QTimer fallback_;
    bool closing_ = false;
    bool finished_ = false;
};

// The test seams of a job window W (a base of W): the shell each new window
// owns (empty: the authenticated shell) and a call once a window has been
// shown.
template <class W>
struct gJobWindowSeams {
    using ShellFactory = std::function<gPrivilegedShell*(QObject* parent)>;
    using OpenedHook = std::function<void(W*)>;

    static ShellFactory& Factory()
    {
        static ShellFactory factory;
        return factory;
    }
    static OpenedHook& Opened()
    {
        static OpenedHook hook;
        return hook;
    }
    // The window has been shown: tests look at it.
    static void Shown(W* window)
    {
        if (Opened())
            Opened()(window);
    }

    static void SetShellFactoryForTesting(ShellFactory factory) { Factory() = std::move(factory); }
    static void SetOpenedHookForTesting(OpenedHook hook) { Opened() = std::move(hook); }
};
