// The centred message box, the information windows, the version check and the date helper.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <thread>

#include "controlpanel/dialogs/FilterInfo.h"
#include "controlpanel/dialogs/InfoDialog.h"
#include "controlpanel/dialogs/PleaseWait.h"
#include "controlpanel/dialogs/RDDNSu.h"
#include "controlpanel/system/LatestVersion.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/MessageDlgCentered.h"

namespace morvane {
namespace {

using testing::ModalAnswers;

// Shows a box with the buttons; the caption of its default button, "" for none.
QString DefaultButton(uint32_t buttons, const QString& picture = {}) {
  // Stays empty if no button is default.
  QString found;
  // 50 ms lets MessageDlgCentered put its box up; the lambda then runs inside the box's modal
  // loop.
  QTimer::singleShot(50, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!picture.isEmpty()) testing::Screenshot(box, picture);
    QPushButton* any = nullptr;
    // any ends as the last button found and is clicked to close the box whatever buttons it
    // offers.
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
      if (button->isDefault()) found = button->text();
      any = button;
    }
    any->click();
  });
  MessageDlgCentered("Are you sure you want to deactivate filtering?", TMsgDlgType::mtWarning,
                     buttons);
  return found;
}

TEST(MessageDlgCentered, TheDefaultButtonIsOkElseYesElseRetry) {
  // The four calls show the order: OK before Yes before Retry, and with none of them offered there
  // is no default.
  EXPECT_EQ(DefaultButton(mbYes | mbNo, "message-yes-no"), "Yes");
  EXPECT_EQ(DefaultButton(mbOK | mbIgnore), "OK");
  EXPECT_EQ(DefaultButton(mbRetry | mbCancel), "Retry");
  EXPECT_EQ(DefaultButton(mbAbort | mbIgnore), "") << "Retry is not offered: no default";
  ModalAnswers answers({"Ignore"});
  // The clicked Ignore comes back as mrIgnore, and the shown text has each \r\n turned into \n.
  EXPECT_EQ(MessageDlgCentered("text\r\n\r\nmore", TMsgDlgType::mtError, mbOK | mbIgnore),
            mrIgnore);
  EXPECT_EQ(answers.Texts(), QStringList{"text\n\nmore"});
}

TEST(InformationWindows, TheMessageWindowShowsEachLineBreakAsALine) {
  TInfoDlg dialog;
  // "\n\r" and "\r\n" each count as one break, giving three blocks.
  dialog.MessageText = "First line. \n\rSecond line\r\nThird";
  QTimer::singleShot(0, &dialog, [&] {
    testing::Screenshot(&dialog, "info-dialog");
    dialog.ExitBtn->click();
  });
  dialog.exec();
  EXPECT_EQ(dialog.Msg->document()->blockCount(), 3);
  EXPECT_EQ(dialog.Msg->toPlainText(), "First line. \nSecond line\nThird");
}

TEST(InformationWindows, APageThatCannotBeFetchedSaysSoAndCloses) {
  TFilterInfoFrm window;
  // Nothing listens on port 9 of the loopback, so the fetch fails and one box with OK is shown
  // before exec returns.
  window.PageURL = "http://127.0.0.1:9/dialogs19/english/contentfilter.html";
  ModalAnswers answers({"OK"});
  window.exec();
  EXPECT_EQ(answers.Texts(), QStringList{"Could not connect to the Morvane server"});
  // HelpPageURL appends the page name to a fixed base path.
  EXPECT_EQ(HelpPageURL("aboutdns.html"),
            "http://www.kelderan.example/dialogs19/english/aboutdns.html");
}

TEST(InformationWindows, AFetchedPageIsShown) {
  httplib::Server server;
  server.Get("/dialogs19/english/contentfilter.html", [](const httplib::Request&,
                                                         httplib::Response& response) {
    response.set_content("<html><body><h1>Content filter</h1>About the filter.</body></html>",
                         "text/html");
  });
  // A free port is bound first, then served on a second thread so the window's fetch is answered
  // while exec blocks this one.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  TFilterInfoFrm window;
  window.PageURL = QString("http://127.0.0.1:%1/dialogs19/english/contentfilter.html").arg(port);
  // Closed once the page is in, however long the fetch takes.
  QTimer shown;
  QObject::connect(&shown, &QTimer::timeout, &window, [&] {
    if (!window.isVisible() || !window.HTML->toPlainText().contains("About the filter.")) return;
    shown.stop();
    testing::Screenshot(&window, "filter-info");
    window.AdvToolButton1->click();
  });
  shown.start(20);
  window.exec();
  // stop before join, or listen_after_bind would never return.
  server.stop();
  serving.join();
  EXPECT_TRUE(window.HTML->toPlainText().contains("About the filter."));
}

TEST(InformationWindows, ThePleaseWaitNote) {
  TPleaseWait note;
  note.show();
  EXPECT_EQ(note.size(), QSize(242, 64));
  testing::Screenshot(&note, "please-wait");
}

TEST(LatestVersion, TheVersionFileReplacesTheTextOnlyWhenLongEnough) {
  httplib::Server server;
  std::string body;
  std::string agent;
  // The handler reads body on each request, so changing it between calls changes the reply.
  server.Get("/qv11version.txt", [&](const httplib::Request& request, httplib::Response& response) {
    agent = request.get_header_value("User-Agent");
    response.set_content(body, "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  SetVersionFileURL("http://127.0.0.1:" + std::to_string(port) + "/qv11version.txt");
  struct Case {
    std::string file;
    std::string version;
  };
  for (const Case& c : {Case{"11.2.0.7\r\n", "11.2.0.7"}, Case{"1.2\n", "11.0.0.1"},
                        Case{"", "11.0.0.1"}, Case{"1.23", "1.23"}}) {
    body = c.file;
    std::string version = "11.0.0.1";
    // True whenever the server answered, even when the text was not taken.
    EXPECT_TRUE(GetLatestVersion(version));
    EXPECT_EQ(version, c.version) << c.file;
  }
  EXPECT_EQ(agent, "Morvane v" + ControlPanelVersion());
  server.stop();
  serving.join();
  std::string version = "11.0.0.1";
  // Nothing listens after stop, so the call fails and leaves the version untouched.
  EXPECT_FALSE(GetLatestVersion(version)) << "nobody answers";
  EXPECT_EQ(version, "11.0.0.1");
}

TEST(RDDNSu, AddMinutesCrossesMidnight) {
  // Dates are days as doubles with the time of day as the fraction: 23/24 is 23:00, and adding 90
  // minutes lands 0.5/24 into the next day.
  const double evening = 46000.0 + 23.0 / 24;  // 23:00
  EXPECT_NEAR(AddMinutes(evening, 90), 46001.0 + 0.5 / 24, 1e-9);
  // Negative minutes go back: 15 minutes is 15/1440 of a day.
  EXPECT_NEAR(AddMinutes(46000.0, -15), 46000.0 - 15.0 / 1440, 1e-9);
}

}  // namespace
}  // namespace morvane
