/*
 * Opens the program's message boxes and checks their text, layout, style, modality and the answer
 * each way of closing gives. An open box blocks the call that showed it, so a test sets up its
 * OnModal callback first; the callback inspects the box and closes it, which lets the blocked call
 * return. Checking ran() afterwards matters because expectations inside a callback that was not
 * called would fail nothing. The style test examines a dialog without opening it, and the last
 * test watches the real screen through BoxOnScreen instead of a callback.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "app/missingsoundmessage.h"
#include "core/appsettings.h"
#include "boxonscreen.h"
#include "customtitlebar.h"
#include "messagedialog.h"
#include "uitesthelpers.h"

namespace {


// The dialog must contain a CustomTitleBar: findChild gives null when nothing matches, and the
// second lookup is made through the first one's result.
QPushButton* CloseButton(QDialog* dialog) {
  return dialog->findChild<CustomTitleBar*>()->findChild<QPushButton*>("ButtonClose");
}

}  // namespace

TEST(MessageDialogTest, ShowMessageShowsTextAndWarningPicture) {
  const QString text = QStringLiteral("保存目录不存在");
  QImage warning(":/warnning.png");
  ASSERT_FALSE(warning.isNull());
  OnModal check([&](QDialog* dialog) {
    EXPECT_TRUE(qobject_cast<MessageDialog*>(dialog) != nullptr);
    EXPECT_TRUE(dialog->isModal());
    auto* label = dialog->findChild<QLabel*>("label");
    auto* picture = dialog->findChild<QLabel*>("label_2");
    auto* ok = dialog->findChild<QPushButton*>("pushButton");
    EXPECT_EQ(label->text(), text);
    const QPixmap shown = picture->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(shown.isNull());
    // QImage comparison takes the pixel format into account, so both sides are brought to one
    // format and only the picture's content decides.
    EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              warning.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(picture->size(), QSize(40, 40));
    // ShowMessage only informs, so the second button stays hidden; AskMessage shows it.
    EXPECT_FALSE(dialog->findChild<QPushButton*>("pushButton_2")->isVisible());
    // Picture, 5-pixel gap and text make one row centred in the box.
    const int text_width = QFontMetrics(label->font()).horizontalAdvance(text);
    // The 45 is the 40-pixel picture plus the gap. A text 100 pixels wide puts the picture at (399
    // - 145) / 2 = 127 and the label at 172, ending at 272, which leaves 127 on the right as well.
    EXPECT_EQ(picture->x(), (399 - text_width - 45) / 2);
    EXPECT_EQ(label->x(), picture->x() + 45);
    EXPECT_EQ(ok->geometry(), QRect((399 - 93) / 2, 140, 93, 40));
    EXPECT_EQ(dialog->findChild<CustomTitleBar*>()->TitleText(), "Quillon");
    EXPECT_TRUE(dialog->grab().save(ScreenshotPath("ui-messagedialog.png")));
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  ShowMessage(nullptr, text);
  EXPECT_TRUE(check.ran());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(MessageDialogTest, EmptyTextCentresPictureAndButton) {
  OnModal check([](QDialog* dialog) {
    // With no text the gap still counts: (399 - 0 - 45) / 2 = 177. The button does not depend on
    // the text and stays at (399 - 93) / 2 = 153.
    EXPECT_EQ(dialog->findChild<QLabel*>("label_2")->pos(), QPoint(177, 80));
    EXPECT_EQ(dialog->findChild<QPushButton*>("pushButton")->x(), 153);
    dialog->accept();
  });
  ShowMessage(nullptr, QString());
  EXPECT_TRUE(check.ran());
}

// The label's width is capped at what the box leaves beside picture and gap, 354 pixels, but the
// row is still centred by the full text width. A text wider than that therefore gives the picture
// a negative x.
TEST(MessageDialogTest, LongTextIsClippedAndStartsLeftOfTheBox) {
  const QString text(200, QChar('W'));
  OnModal check([&](QDialog* dialog) {
    auto* label = dialog->findChild<QLabel*>("label");
    EXPECT_EQ(label->width(), 399 - 45);
    EXPECT_LT(dialog->findChild<QLabel*>("label_2")->x(), 0);
    dialog->accept();
  });
  ShowMessage(nullptr, text);
  EXPECT_TRUE(check.ran());
}

TEST(MessageDialogTest, EveryWayOfClosingReturnsItsResult) {
  struct Case {
    const char* how;
    std::function<void(QDialog*)> close;
    int result;
  };
  const Case cases[] = {
      {"ok", [](QDialog* d) {
         QTest::mouseClick(d->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
       }, QDialog::Accepted},
      {"cancel", [](QDialog* d) {
         QTest::mouseClick(d->findChild<QPushButton*>("pushButton_2"), Qt::LeftButton);
       }, QDialog::Rejected},
      {"title bar close", [](QDialog* d) { QTest::mouseClick(CloseButton(d), Qt::LeftButton); },
       QDialog::Rejected},
      {"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, QDialog::Rejected},
  };
  for (const Case& c : cases) {
    // The dialog is run directly here because exec() hands back the result code that tells
    // accepting from rejecting.
    MessageDialog dialog;
    dialog.ResetControlsLayout("hello");
    OnModal closer(c.close);
    EXPECT_EQ(dialog.exec(), c.result) << c.how;
    EXPECT_TRUE(closer.ran()) << c.how;

    // ShowMessage returns whichever way the box is closed.
    if (c.result == QDialog::Rejected && std::string(c.how) != "cancel") {
      // Reached for the title bar's close button and Escape only: ShowMessage hides the cancel
      // button, and the first test already closes it with ok.
      OnModal again(c.close);
      ShowMessage(nullptr, "hello");
      EXPECT_TRUE(again.ran()) << c.how;
    }
  }
}

TEST(MessageDialogTest, ModalOverItsParent) {
  QWidget parent;
  parent.resize(600, 400);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  OnModal check([&](QDialog* dialog) {
    EXPECT_EQ(dialog->parentWidget(), &parent);
    // A widget with a parent is normally embedded in it; the box has to remain a top-level window
    // of its own.
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_TRUE(dialog->isModal());
    dialog->accept();
  });
  ShowMessage(&parent, "x");
  EXPECT_TRUE(check.ran());
}

TEST(MessageDialogTest, OnlyTheFormButtonsGetTheButtonStyle) {
  MessageDialog dialog;
  const QString sheet =
      "QPushButton {color:black; border: 1px solid #C9C9C9; border-radius:5px; }"
      "QPushButton:hover { background:#F6F6F6 }"
      "QPushButton:pressed {background:#46D4A6;color:white }";
  EXPECT_EQ(dialog.findChild<QPushButton*>("pushButton")->styleSheet(), sheet);
  EXPECT_EQ(dialog.findChild<QPushButton*>("pushButton_2")->styleSheet(), sheet);
  // The title bar's close button is a QPushButton inside the same dialog, so a style applied to
  // every such child would reach it too.
  EXPECT_NE(CloseButton(&dialog)->styleSheet(), sheet);
  auto* bar = dialog.findChild<CustomTitleBar*>();
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 399, 50));
  EXPECT_EQ(bar->ButtonType(), 4);
}

// The question before a recording without its sound: both buttons, the
// whole text inside the box for every case of missing sound; "确定" goes
// on, "取消" and the close button do not.
TEST(MessageDialogTest, AskMessageOffersBothButtonsAndTheSoundTextsFit) {
  // Three cases miss all the sound that was chosen; the last two choose both sources and miss one.
  struct Case {
    MissingSound missing;
    unsigned audio;
  };
  const Case cases[] = {
      {{true, false}, SystemSound},  {{false, true}, Microphone}, {{true, true}, MicrophoneAndSystemSound},
      {{true, false}, MicrophoneAndSystemSound}, {{false, true}, MicrophoneAndSystemSound},
  };
  int shot = 0;
  for (const Case& c : cases) {
    for (int answer = 0; answer < 3; ++answer) {  // 确定, 取消, close button
      const QString text = MissingSoundMessage(c.missing, c.audio);
      SCOPED_TRACE(text.toStdString());
      ASSERT_TRUE(text.startsWith("找不到"));
      OnModal check([&](QDialog* dialog) {
        auto* label = dialog->findChild<QLabel*>("label");
        auto* ok = dialog->findChild<QPushButton*>("pushButton");
        auto* cancel = dialog->findChild<QPushButton*>("pushButton_2");
        EXPECT_EQ(label->text(), text);
        // The label equals the full text width only while the text fits, since longer text is cut
        // to 354 pixels.
        EXPECT_EQ(label->width(), QFontMetrics(label->font()).horizontalAdvance(text)) << "clipped";
        EXPECT_GE(dialog->findChild<QLabel*>("label_2")->x(), 0);
        EXPECT_TRUE(ok->isVisible());
        EXPECT_TRUE(cancel->isVisible());
        EXPECT_FALSE(ok->geometry().intersects(cancel->geometry()));
        if (answer == 0) {
          // shot counts cases, not answers, so the picture is taken once, for the fifth case when
          // ok is about to be clicked.
          if (shot == 4) {
            EXPECT_TRUE(dialog->grab().save(ScreenshotPath("ui-askmessage.png")));
          }
          QTest::mouseClick(ok, Qt::LeftButton);
        } else {
          QTest::mouseClick(answer == 1 ? cancel : CloseButton(dialog), Qt::LeftButton);
        }
      });
      // Only answer 0, the ok button, may give true; cancelling and closing both count as a
      // refusal.
      EXPECT_EQ(AskMessage(nullptr, text), answer == 0);
      EXPECT_TRUE(check.ran());
    }
    ++shot;
  }
}

// What the X server shows where the box is: the box itself, answerable by
// a click of the pointer.
TEST(MessageDialogTest, BoxIsDrawnOnTheScreenAndAnswersThePointer) {
  // Must exist before ShowMessage, which returns only after the box has been seen and clicked
  // away.
  BoxOnScreen boxes;
  ShowMessage(nullptr, QStringLiteral("磁盘不足10M，停止录制"));
  ASSERT_EQ(boxes.Boxes().size(), 1);
  const SeenBox& seen = boxes.Boxes().first();
  seen.onScreen.save(ScreenshotPath("ui-messagedialog-screen.png"));
  EXPECT_LT(seen.differing, 0.02);
  // A box that painted itself blank could still match the screen, so a minimum of colours is
  // required as well.
  EXPECT_GT(seen.colours, 4);
  EXPECT_TRUE(seen.clickClosed);
}
