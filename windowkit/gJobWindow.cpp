#include "windowkit/gJobWindow.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gResources.h"

#include <QAction>
#include <QVBoxLayout>
#include <QWidget>

namespace S = gOstrelleLanguageStrings;

namespace gJobWindow {

Face Go(const QString& title, const QString& description)
{
    return {gBrandingGeneric::gGoButton(), gBrandingGeneric::gGoButtonMask(), title, description};
}

Face Close(const QString& title, const QString& description)
{
    return {gBrandingGeneric::gCloseButton(), gBrandingGeneric::gCloseButtonMask(), title, description};
}

Face Help() { return {buttonhelp(), buttonhelpmask(), S::kCaption_ShowHelp(), S::kText_ButtonShowHelp()}; }

void Open(gCanvasButton* button, const Face& face, QLabel* caption, QLabel* descriptionLabel, bool enabled)
{
    if (button)
        button->Setup(face.picture, face.mask, QImage(), QImage(), face.title, face.description, caption,
                      descriptionLabel, enabled, nullptr);
}

void Connect(QWidget* window, gCanvasButton* const* buttons, int count, std::function<void(int)> action)
{
    for (int i = 0; i < count; ++i) {
        QObject::connect(buttons[i], &gCanvasButton::Action, window, [action, i] {
            try {
                action(i);
            } catch (...) {
                Application_BetaError(QStringLiteral("JW/B/A"));
            }
        });
        QObject::connect(buttons[i], &gCanvasButton::RefreshWindow, window, [window] { Repaint(window); });
    }
}

void Repaint(QWidget* window)
{
    try {
        window->update();
        for (QWidget* w : window->findChildren<QWidget*>())
            w->update();
    } catch (...) {
        Global_DoNothing();
    }
}

void BindFileClose(QWidget* window, std::function<void()> close)
{
    MenuBar1* bar = MenuBar1::Accessor();
    bar->BindToWindow(window, QStringLiteral("FileClose"), [close = std::move(close)] {
        try {
            close();
        } catch (...) {
            Application_BetaError(QStringLiteral("JW/MH/FC"));
        }
    });
    // The item's key reaches a window that shows no menu bar of its own too.
    if (QAction* item = bar->Item(QStringLiteral("FileClose")))
        window->addAction(item);
}

QWidget* Column(QWidget* window, int width, int height)
{
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
#ifndef Q_OS_MACOS
    // Elsewhere than on Mac OS X every window carries the shared menus itself.
    column->setMenuBar(MenuBar1::Accessor()->CreateViewFor(window));
#endif
    auto* form = new QWidget(window);
    form->setMinimumSize(width, height);
    column->addWidget(form);
    return form;
}

void ResizeAroundForm(QWidget* window, int width, int height)
{
    const QLayout* column = window->layout();
    const QWidget* bar = column ? column->menuBar() : nullptr;
    window->resize(width, height + (bar ? bar->sizeHint().height() : 0));
}

} // namespace gJobWindow

gCloseWait::gCloseWait(QObject* parent, std::function<bool()> running, std::function<void()> endNow,
                       std::function<void()> finish)
    : QObject(parent), running_(std::move(running)), endNow_(std::move(endNow)), finish_(std::move(finish))
{
    fallback_.setSingleShot(true);
    connect(&fallback_, &QTimer::timeout, this, [this] {
        endNow_();
        Finish();
    });
}

void gCloseWait::Start()
{
    if (closing_)
        return;
    closing_ = true;
    if (running_()) {
        fallback_.start(kWaitMs);
        return;
    }
    Finish();
}

void gCloseWait::ShellEnded()
{
    if (closing_)
        Finish();
}

void gCloseWait::Finish()
{
    // Done follows an end by force too; the fallback timer still runs.
    if (finished_ || running_())
        return;
    finished_ = true;
    fallback_.stop();
    finish_();
}
