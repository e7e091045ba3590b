/*
 * Builds a small sheet with two radio buttons and three canvas buttons and runs it as a blocking
 * question. The class constructor makes the controls with neither format chosen; Constructor then
 * has Prepare turn on the button that fits the given scheme and enters exec(). A press of a canvas
 * button goes through buttons_Action, which refreshes form, and Cancel and OK also set result and
 * end exec(). Both members stay readable after that, because the sheet is hidden and not deleted.
 */
#include "repartition/ChooseFormat.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gFonts.h"
#include "windowkit/gResources.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>

namespace S = gOstrelleLanguageStrings;

ChooseFormat::ChooseFormat(QWidget* parent) : QDialog(parent, Qt::Sheet)
{
    setObjectName(QStringLiteral("ChooseFormat"));
    setFixedSize(450, 210);
    StaticText1 = new QLabel(S::kText_KorvaneChooseFormat(), this);
    StaticText1->setTextFormat(Qt::PlainText);
    StaticText1->setAlignment(Qt::AlignCenter);
    StaticText1->setWordWrap(true);
    StaticText1->setFont(gFonts::SmallSystem());
    StaticText1->setGeometry(10, 10, 430, 40);
    auto* group = new QButtonGroup(this);
    const QString texts[2] = {S::kCaption_PDiskFormat(), S::kCaption_GUIDFormat()};
    for (int i = 0; i < 2; ++i) {
        format[i] = new QRadioButton(texts[i], this);
        format[i]->setObjectName(QStringLiteral("format%1").arg(i));
        format[i]->setFont(gFonts::SmallSystem());
        format[i]->setGeometry(10, 60 + 20 * i, 430, 20);
        group->addButton(format[i], i);
    }
    // Both off at creation: a group that allows none checked until one is.
    group->setExclusive(false);
    format[0]->setChecked(false);
    format[1]->setChecked(false);
    group->setExclusive(true);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(0, 110, 450, 100);
    GroupBox1->lower();

    const int buttonX[3] = {36, 246, 366};
    const int labelX[3] = {0, 210, 330};
    const QString titles[3] = {S::kCaption_ShowHelp(), S::kCaption_Cancel(), S::kCaption_OK()};
    const QImage faces[3] = {buttonhelp(), gBrandingGeneric::gCloseButton(), gBrandingGeneric::gGoButton()};
    const QImage masks[3] = {buttonhelpmask(), gBrandingGeneric::gCloseButtonMask(), gBrandingGeneric::gGoButtonMask()};
    for (int i = 0; i < 3; ++i) {
        caption[i] = new QLabel(titles[i], this);
        caption[i]->setAlignment(Qt::AlignCenter);
        caption[i]->setFont(gFonts::SmallSystem());
        caption[i]->setGeometry(labelX[i], 180, 120, 20);
        buttons[i] = new gCanvasButton(this);
        buttons[i]->setObjectName(QStringLiteral("buttons%1").arg(i));
        buttons[i]->setGeometry(buttonX[i], 130, 48, 48);
        buttons[i]->Setup(faces[i], masks[i], QImage(), QImage(), titles[i], QString(), caption[i], nullptr, true, nullptr);
        // i is captured by value because the loop variable is gone by the time a button is
        // pressed.
        connect(buttons[i], &gCanvasButton::Action, this, [this, i] { buttons_Action(i); });
        connect(buttons[i], &gCanvasButton::RefreshWindow, this, [this] { update(); });
    }
}

// Matches the scheme name without regard to case. An empty or unknown name leaves both radio
// buttons off. It runs before exec(), so the sheet appears with its choice already made.
void ChooseFormat::Prepare(const QString& scheme)
{
    if (scheme.compare(QLatin1String("GUID_partition_scheme"), Qt::CaseInsensitive) == 0)
        format[1]->setChecked(true);
    else if (scheme.compare(QLatin1String("Apple_partition_scheme"), Qt::CaseInsensitive) == 0)
        format[0]->setChecked(true);
}

void ChooseFormat::Constructor(const QString& scheme, QWidget* parent)
{
    try {
        Prepare(scheme);
        // This parent only decides the modality; the widget's real parent was given to the class
        // constructor. Without one, exec() makes the sheet modal for the whole application.
        if (parent)
            setWindowModality(Qt::WindowModal);
        exec();
    } catch (...) {
        Global_DoNothing();
    }
}

void ChooseFormat::buttons_Action(int index)
{
    try {
        // Read before the switch, so form is current whichever button was pressed. It is 0 only
        // when the first radio button is on; with neither on it is 1.
        form = format[0]->isChecked() ? 0 : 1;
        switch (index) {
        case 0:
            FS_ShowHelp(myurl);
            break;
        case 1:
            result = false;
            // done() is called directly because reject() is overridden to do nothing and would
            // leave the sheet open.
            done(QDialog::Rejected);
            break;
        case 2:
            result = true;
            done(QDialog::Accepted);
            break;
        default:
            break;
        }
    } catch (...) {
        Global_DoNothing();
    }
}

void ChooseFormat::keyPressEvent(QKeyEvent* event)
{
    // The sheet handles no key: Return, Enter and Escape do nothing.
    event->accept();
}
