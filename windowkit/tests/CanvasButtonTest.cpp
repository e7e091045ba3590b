#include "windowkit/gCanvasButton.h"
#include "windowkit/gResources.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A window with one 48 by 48 picture button, its caption and a shared
// description label; it records the keys that reach it.
class Window : public QWidget {
 public:
  Window() {
    resize(200, 120);
    button = new gCanvasButton(this);
    button->setGeometry(10, 10, 48, 48);
    title = new QLabel(this);
    title->setGeometry(0, 60, 70, 20);
    description = new QLabel(this);
    description->setGeometry(0, 90, 200, 20);
  }
  void keyPressEvent(QKeyEvent* e) override { keys.append(e->key()); }
  gCanvasButton* button;
  QLabel* title;
  QLabel* description;
  QList<int> keys;
};

QImage Solid(QColor c, int w = 48, int h = 48) {
  QImage i(w, h, QImage::Format_ARGB32);
  i.fill(c);
  return i;
}

// A mask whose left half is black (drawn) and right half white (transparent).
QImage HalfMask(int w = 48, int h = 48) {
  QImage m(w, h, QImage::Format_RGB32);
  m.fill(Qt::white);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) m.setPixel(x, y, qRgb(0, 0, 0));
  return m;
}

class CanvasButton : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<Window>();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  void SetUpButton(bool enabled, QImage mask = QImage()) {
    w->button->Setup(Solid(QColor(200, 30, 30)), mask, QImage(), QImage(), QStringLiteral("Start"),
                     QStringLiteral("Click here to start."), w->title, w->description, enabled, nullptr);
  }
  // A press and release at these two points; returns how many Actions came.
  int Click(QPoint press, QPoint release) {
    QSignalSpy actions(w->button, &gCanvasButton::Action);
    QTest::mousePress(w->button, Qt::LeftButton, {}, press);
    QTest::mouseRelease(w->button, Qt::LeftButton, {}, release);
    return int(actions.count());
  }
  std::unique_ptr<Window> w;
};

TEST_F(CanvasButton, BeforeSetupItDrawsNothingAndTakesNoClick) {
  EXPECT_TRUE(w->button->Composite(48, 48).isNull());
  EXPECT_FALSE(w->button->flag_enabled);
  EXPECT_EQ(Click({24, 24}, {24, 24}), 0);
}

TEST_F(CanvasButton, ReleaseCountsOnlyStrictlyInside) {
  SetUpButton(true);
  const struct {
    QPoint release;
    int actions;
  } cases[] = {
      {{0, 5}, 0}, {{5, 0}, 0}, {{1, 1}, 1}, {{47, 47}, 1}, {{24, 24}, 1},
      {{48, 5}, 0}, {{5, 48}, 0}, {{70, 20}, 0}, {{-3, 20}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Click({24, 24}, c.release), c.actions) << c.release.x() << "," << c.release.y();
}

TEST_F(CanvasButton, ClickWritesLabelsTakesFocusAndDisabledButtonIgnoresIt) {
  SetUpButton(true);
  w->description->setText(QStringLiteral("something else"));
  w->title->setText(QString());
  EXPECT_EQ(Click({20, 20}, {20, 20}), 1);
  EXPECT_EQ(w->title->text(), QStringLiteral("Start"));
  EXPECT_EQ(w->description->text(), QStringLiteral("Click here to start."));
  EXPECT_TRUE(w->button->hasFocus());

  SetUpButton(false);
  w->description->setText(QStringLiteral("untouched"));
  EXPECT_EQ(Click({20, 20}, {20, 20}), 0);
  EXPECT_EQ(w->description->text(), QStringLiteral("untouched"));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(20, 20), w->button->mapToGlobal(QPointF(20, 20)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->button, &press);
  EXPECT_FALSE(press.isAccepted()) << "a disabled button must not take the press";
}

TEST_F(CanvasButton, DoActionRaisesActionWhateverTheState) {
  for (bool enabled : {true, false}) {
    SetUpButton(enabled);
    QSignalSpy actions(w->button, &gCanvasButton::Action);
    w->button->DoAction();
    EXPECT_EQ(actions.count(), 1) << enabled;
  }
}

TEST_F(CanvasButton, DisableRaisesRefreshWindowOncePerChange) {
  const struct {
    bool startEnabled;
    bool disable;
    int refreshes;
    bool endEnabled;
  } cases[] = {
      {true, true, 1, false},
      {true, false, 0, true},
      {false, true, 0, false},
      {false, false, 1, true},
  };
  for (const auto& c : cases) {
    SetUpButton(c.startEnabled);
    QSignalSpy refresh(w->button, &gCanvasButton::RefreshWindow);
    w->button->Disable(c.disable);
    EXPECT_EQ(refresh.count(), c.refreshes) << c.startEnabled << c.disable;
    EXPECT_EQ(w->button->flag_enabled, c.endEnabled);
    EXPECT_EQ(w->title->isEnabled(), c.endEnabled);
  }
  // Setup itself raises nothing, and disables its title label.
  QSignalSpy refresh(w->button, &gCanvasButton::RefreshWindow);
  SetUpButton(false);
  SetUpButton(true);
  SetUpButton(false);
  EXPECT_EQ(refresh.count(), 0);
  EXPECT_FALSE(w->title->isEnabled());
}

TEST_F(CanvasButton, FaceIsOpaqueWhenEnabledAQuarterWhenDisabledAndCutByItsMask) {
  const struct {
    bool enabled;
    bool masked;
    int alphaInside;   // left half (black in the mask)
    int alphaOutside;  // right half (white in the mask)
  } cases[] = {
      {true, false, 255, 255},
      {false, false, 63, 63},
      {true, true, 255, 0},
      {false, true, 63, 0},
  };
  for (const auto& c : cases) {
    SetUpButton(c.enabled, c.masked ? HalfMask() : QImage());
    const QImage face = w->button->Composite(48, 48).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(face.pixel(10, 24)), c.alphaInside) << c.enabled << c.masked;
    EXPECT_EQ(qAlpha(face.pixel(40, 24)), c.alphaOutside) << c.enabled << c.masked;
    if (c.alphaInside == 255) {
      EXPECT_EQ(face.pixel(10, 24), qRgb(200, 30, 30));
    }
  }
  // The mask is scaled with the face: a 96 by 96 button keeps the halves.
  SetUpButton(true, HalfMask());
  const QImage big = w->button->Composite(96, 96).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(big.pixel(20, 48)), 255);
  EXPECT_EQ(qAlpha(big.pixel(80, 48)), 0);
}

TEST_F(CanvasButton, TitleIsDrawnOnTheFaceOnlyWithoutLabels) {
  // A white face, so the black title text is what makes dark pixels.
  auto darkPixels = [](const QImage& img) {
    int n = 0;
    const QImage i = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < i.height(); ++y)
      for (int x = 0; x < i.width(); ++x)
        if (qGray(i.pixel(x, y)) < 100 && qAlpha(i.pixel(x, y)) == 255) ++n;
    return n;
  };
  const QImage white = Solid(Qt::white);
  w->button->Setup(white, QImage(), QImage(), QImage(), QStringLiteral("Go"), QString(), w->title, nullptr, true,
                   nullptr);
  EXPECT_EQ(darkPixels(w->button->Composite(48, 48)), 0) << "a title label shows the title instead";
  w->button->Setup(white, QImage(), QImage(), QImage(), QStringLiteral("Go"), QString(), nullptr, nullptr, true,
                   nullptr);
  EXPECT_GT(darkPixels(w->button->Composite(48, 48)), 5);
  w->button->Setup(white, QImage(), QImage(), QImage(), QString(), QString(), nullptr, nullptr, true, nullptr);
  EXPECT_EQ(darkPixels(w->button->Composite(48, 48)), 0);
}

TEST_F(CanvasButton, BadgeSitsInTheTopRightQuarter) {
  w->button->Setup(Solid(Qt::white), QImage(), Solid(QColor(0, 0, 255), 16, 16), QImage(), QString(), QString(),
                   w->title, nullptr, true, nullptr);
  const QImage face = w->button->Composite(48, 48).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(face.pixel(30, 10), qRgb(0, 0, 255));
  EXPECT_EQ(face.pixel(10, 10), qRgb(255, 255, 255));
  EXPECT_EQ(face.pixel(30, 30), qRgb(255, 255, 255));
}

TEST_F(CanvasButton, EntryAndExitWriteLabelsAndCursorOnlyWhenEnabled) {
  SetUpButton(true);
  ASSERT_NE(Hand(), nullptr);
  w->description->setText(QStringLiteral("another button's text"));
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(w->button, &enter);
  EXPECT_TRUE(w->button->flag_inme);
  EXPECT_EQ(w->description->text(), QStringLiteral("Click here to start."));
  EXPECT_TRUE(w->button->testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(w->button->cursor().hotSpot(), Hand()->hotSpot());

  w->description->setText(QStringLiteral("written by the window meanwhile"));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(w->button, &leave);
  EXPECT_FALSE(w->button->flag_inme);
  EXPECT_EQ(w->description->text(), QStringLiteral("Click here to start."));
  EXPECT_FALSE(w->button->testAttribute(Qt::WA_SetCursor));

  // Disabled: neither labels nor cursor change, and the cursor of the last
  // entry while enabled stays until an exit while enabled clears it.
  QCoreApplication::sendEvent(w->button, &enter);
  w->button->Disable(true);
  w->description->setText(QStringLiteral("kept"));
  QCoreApplication::sendEvent(w->button, &leave);
  EXPECT_EQ(w->description->text(), QStringLiteral("kept"));
  EXPECT_TRUE(w->button->testAttribute(Qt::WA_SetCursor));
  QCoreApplication::sendEvent(w->button, &enter);
  EXPECT_EQ(w->description->text(), QStringLiteral("kept"));
  EXPECT_TRUE(w->button->flag_inme) << "flag_inme is only written while enabled";
}

TEST_F(CanvasButton, KeysGoOnToTheWindow) {
  SetUpButton(true);
  Click({20, 20}, {20, 20});
  ASSERT_TRUE(w->button->hasFocus());
  QTest::keyClick(w->button, Qt::Key_Return);
  QTest::keyClick(w->button, Qt::Key_Escape);
  EXPECT_EQ(w->keys, (QList<int>{Qt::Key_Return, Qt::Key_Escape}));
}

TEST_F(CanvasButton, SetupStoresEveryPropertyAndMirrorsTheCompanionButton) {
  gCanvasSubButton sub(w.get());
  const QImage badge = Solid(Qt::blue, 8, 8);
  w->button->Setup(Solid(Qt::red), HalfMask(), badge, HalfMask(8, 8), QStringLiteral("T"), QStringLiteral("D"),
                   w->title, w->description, false, &sub);
  EXPECT_EQ(w->button->default_title, QStringLiteral("T"));
  EXPECT_EQ(w->button->string_title, QStringLiteral("T"));
  EXPECT_EQ(w->button->default_text, QStringLiteral("D"));
  EXPECT_EQ(w->button->string_text, QStringLiteral("D"));
  EXPECT_EQ(w->button->toolTip(), QStringLiteral("D"));
  EXPECT_EQ(w->title->toolTip(), QStringLiteral("D"));
  EXPECT_TRUE(w->description->text().isEmpty()) << "the description shows only on entry, exit or click";
  EXPECT_EQ(sub.text(), QStringLiteral("T"));
  EXPECT_FALSE(sub.isEnabled());
  EXPECT_EQ(sub.toolTip(), QStringLiteral("D"));
  EXPECT_EQ(sub.CanvasButton(), w->button);
  w->button->Disable(false);
  EXPECT_TRUE(sub.isEnabled());
}

}  // namespace
