// The main window offscreen: code entry, rows, mode switch, history file,
// document choice and the texts of both catalogues. No box is contacted.
#include "app/brightcast_qt_win/brightcast_qt_win.h"
#include "app/no_stream_projection_dialog/no_stream_projection_dialog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "app/app_images/app_images.h"
#include "app/brightcast_qt_win/click_qlabel.h"
#include "app/main/startup.h"
#include "app/value/app_value.h"
#include "testing/log_lines/log_lines.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_brightcast_qt_win_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    InitAppImagesResources();
    InitAppValueResources();
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class Translation {
 public:
  explicit Translation(const char* locale) {
    EXPECT_TRUE(translator_.load(QString(":/value/") + locale)) << locale;
    QCoreApplication::installTranslator(&translator_);
  }
  ~Translation() { QCoreApplication::removeTranslator(&translator_); }

 private:
  QTranslator translator_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("BEAMORA_SHARED_DIR", dir_.path().toUtf8());
    options_.history_file = dir_.filePath("qz_linkcode_history.log");
    options_.session.local_ip = [] { return std::string("127.0.0.1"); };
  }
  void Open() { window_.reset(new BrightcastDialog(options_, nullptr)); }

  template <typename T>
  T* Find(const char* name) {
    T* w = window_->findChild<T*>(name);
    EXPECT_NE(nullptr, w) << name;
    return w;
  }
  QString Info() { return Find<QLabel>("lbInfo_")->text(); }
  QString FileInfo() { return Find<QLabel>("lbChooseFileInfo_")->text(); }
  void Type(int row, const QString& text) {
    QLineEdit* edit = Find<QLineEdit>(row == 0 ? "leLinkCode_0" : "leLinkCode_1");
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  void ClickLabel(const char* name, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(Find<ClickQLabel>(name), button);
  }
  QString WriteFile(const QString& name, qint64 size) {
    QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(size));
    return path;
  }

  QTemporaryDir dir_;
  BrightcastDialogOptions options_;
  std::unique_ptr<BrightcastDialog> window_;
};

TEST(PcStateTest, NamesEveryStateAndUnknownValues) {
  struct Case {
    int state;
    const char* name;
  } cases[] = {
      {0, "Pc_State_Idle"},
      {1, "Pc_State_Init"},
      {2, "Pc_State_Server_Accept_Projection"},
      {3, "Pc_State_Server_Reject_Projection"},
      {4, "Pc_State_Server_Stop_Projection"},
      {5, "Pc_State_Server_Busy"},
      {6, "UnKnown_State"},
      {-1, "UnKnown_State"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_STREQ(c.name, getUIStateStr(c.state));
  }
}

// The name shown is the file's: everything before its last dot, whole (cut
// at the first dot, "方案v1.0.pptx" and "方案v1.1.pptx" both showed as
// "方案v1.pptx"), and a long one is cut after 21 whole characters (a cut
// inside a surrogate pair showed U+FFFD).
TEST(DocumentDisplayNameTest, ShowsTheWholeNameAndCutsLongOnesAtWholeCharacters) {
  const QString emoji = QString::fromUtf8("\U0001F600");  // one character, two UTF-16 units
  const QString nineteen = "abcdefghijklmnopqrs";
  struct Case {
    QString name;
    QString shown;
  } cases[] = {
      {"quarterly_report_2015_final.pptx", "quarterly_report_2015..."},
      {"talk.pptx", "talk.pptx"},
      {"abcdefghijklmnopqrst.ppt", "abcdefghijklmnopqrst.ppt"},
      {"abcdefghijklmnopqrstu.ppt", "abcdefghijklmnopqrstu..."},
      {"talk.v2.final.pptx", "talk.v2.final.pptx"},
      {QString::fromUtf8("方案v1.0.pptx"), QString::fromUtf8("方案v1.0.pptx")},
      {QString::fromUtf8("方案v1.1.pptx"), QString::fromUtf8("方案v1.1.pptx")},
      {QString::fromUtf8("2026年第四季度销售报告.v2.最终版.pptx"),
       QString::fromUtf8("2026年第四季度销售报告.v2.最终版.pptx")},
      {QString::fromUtf8("2026年第四季度销售报告.v2.最终版本.pptx"),
       QString::fromUtf8("2026年第四季度销售报告.v2.最终版本...")},
      {"big_14.9.pptx", "big_14.9.pptx"},
      {"README", "README"},
      // Pairs count as one character: 20 of them show whole, of 21 or more
      // the first 21 are kept whole.
      {nineteen + emoji + ".pptx", nineteen + emoji + ".pptx"},
      {emoji.repeated(20) + ".pptx", emoji.repeated(20) + ".pptx"},
      {nineteen + "t" + emoji + ".pptx", nineteen + "t" + emoji + "..."},
      {nineteen + "tu" + emoji + ".pptx", nineteen + "tu..."},
      {emoji.repeated(22) + ".pptx", emoji.repeated(21) + "..."},
      {QString(QChar(0xD83D)).repeated(22) + ".ppt", QString(QChar(0xD83D)).repeated(21) + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString shown = DocumentDisplayName("/tmp/" + c.name);
    EXPECT_TRUE(c.shown == shown) << shown.toStdString();
  }
}

TEST_F(WindowTest, CodeInputTakesOnlyFiveLettersOrDigits) {
  Open();
  struct Case {
    const char* typed;
    const char* kept;
  } cases[] = {
      {"ab#12345", "ab123"},
      {"a b-c", "abc"},
      {"ZZ9z0q", "ZZ9z0"},
      {"%A.B_", "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(0, QString::fromUtf8(c.typed));
    EXPECT_EQ(QString(c.kept), Find<QLineEdit>("leLinkCode_0")->text());
  }
}

TEST_F(WindowTest, RowsStayBetweenOneAndTwoAndKeepTheirText) {
  Open();
  QGroupBox* second = Find<QGroupBox>("gbLinkCode_1");
  EXPECT_EQ(1, window_->linkNum());
  EXPECT_TRUE(second->isHidden());

  ClickLabel("lbAddProjection_", Qt::RightButton);
  EXPECT_EQ(1, window_->linkNum());

  ClickLabel("lbAddProjection_");
  ClickLabel("lbAddProjection_");
  EXPECT_EQ(2, window_->linkNum());
  EXPECT_FALSE(second->isHidden());
  Type(1, "QWERT");

  ClickLabel("lbDeleteProjection_");
  ClickLabel("lbDeleteProjection_");
  EXPECT_EQ(1, window_->linkNum());
  EXPECT_TRUE(second->isHidden());
  EXPECT_FALSE(Find<QGroupBox>("gbLinkCode_0")->isHidden());

  ClickLabel("lbAddProjection_");
  EXPECT_EQ(QString("QWERT"), Find<QLineEdit>("leLinkCode_1")->text());
}

TEST_F(WindowTest, ModeSwitchShowsTheControlsOfTheModeAndClearsTheMessage) {
  Open();
  QPushButton* desktop = Find<QPushButton>("btnNormalProjection_");
  QPushButton* choose = Find<QPushButton>("btnChooseFile_");
  QPushButton* document = Find<QPushButton>("btnNoStreamProjection_");
  QSlider* slider = Find<QSlider>("slProjectionMode_");
  EXPECT_FALSE(desktop->isHidden());
  EXPECT_TRUE(choose->isHidden());
  EXPECT_TRUE(document->isHidden());

  Type(0, "abc");
  QTest::mouseClick(desktop, Qt::LeftButton);
  EXPECT_EQ(QString("STRING_PROJECTION_VERFCODE_FORMAT_WRONG"), Info());  // no catalogue installed

  slider->setValue(1);
  EXPECT_TRUE(desktop->isHidden());
  EXPECT_FALSE(choose->isHidden());
  EXPECT_FALSE(document->isHidden());
  EXPECT_TRUE(Info().isEmpty());

  slider->setValue(0);
  EXPECT_FALSE(desktop->isHidden());
  EXPECT_TRUE(choose->isHidden());
  EXPECT_TRUE(document->isHidden());
}

// The window's history at its start, and the file once it has gone: left
// as it is while it holds every code the window holds (the window rewrote
// it at every exit, and a cut write left a new file beside it), written
// back without duplicates where it lacks one (here: someone put a shorter
// file in its place meanwhile).
TEST_F(WindowTest, HistoryFileLoadsWithoutDuplicatesAndIsWrittenOnlyWhereItLacksACode) {
  struct Case {
    const char* name;
    const char* meanwhile;  // put in the file's place while the window is open; null: nothing
    QByteArray after;
  } cases[] = {
      {"every code there", nullptr, "ABCDE\n\n12345\nABCDE"},
      {"codes lacking", "ABCDE", "ABCDE\n\n12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QFile f(options_.history_file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write("ABCDE\n\n12345\nABCDE");
    }
    Open();
    EXPECT_EQ(QStringList({"ABCDE", "", "12345"}), window_->linkCodeHistory());
    EXPECT_EQ(3, window_->completer()->maxVisibleItems());
    EXPECT_EQ(window_->completer(), Find<QLineEdit>("leLinkCode_0")->completer());
    EXPECT_EQ(window_->completer(), Find<QLineEdit>("leLinkCode_1")->completer());
    if (c.meanwhile != nullptr) {
      const QString other = dir_.filePath("other.log");
      QFile f(other);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(c.meanwhile);
      f.close();
      ASSERT_EQ(0, rename(QFile::encodeName(other).constData(), QFile::encodeName(options_.history_file).constData()));
    }
    struct stat before;
    ASSERT_EQ(0, stat(QFile::encodeName(options_.history_file).constData(), &before));
    window_.reset();
    QFile f(options_.history_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(c.after, f.readAll());
    struct stat after;
    ASSERT_EQ(0, stat(QFile::encodeName(options_.history_file).constData(), &after));
    EXPECT_EQ(c.meanwhile == nullptr, before.st_ino == after.st_ino);
  }
}

// A window that holds no code makes no history file: there is nothing to
// keep. (It made an empty one at every exit.)
TEST_F(WindowTest, NoHistoryFileIsMadeWithoutACode) {
  Open();
  EXPECT_TRUE(window_->linkCodeHistory().isEmpty());
  window_.reset();
  EXPECT_FALSE(QFile::exists(options_.history_file));
}

TEST_F(WindowTest, DefaultHistoryFileLivesInTheSharedFolder) {
  {
    QFile f(dir_.filePath("qz_linkcode_history.log"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ABCDE");
  }
  options_.history_file.clear();
  Open();
  EXPECT_EQ(QStringList({"ABCDE"}), window_->linkCodeHistory());
  window_.reset();
}

// Ends the process with a message when the UI thread is still inside the
// scope after `seconds` (a window blocked for ever cannot be unwound, and
// widgets live on this thread alone).
class UiThreadDeadline {
 public:
  UiThreadDeadline(unsigned seconds, const char* what) {
    what_ = what;
    signal(SIGALRM, &UiThreadDeadline::Expired);
    alarm(seconds);
  }
  ~UiThreadDeadline() { alarm(0); }

 private:
  static void Expired(int) {
    const char head[] = "\nUI thread still blocked in ";
    (void)!write(2, head, sizeof(head) - 1);
    (void)!write(2, what_, strlen(what_));
    (void)!write(2, "\n", 1);
    _exit(1);
  }
  static const char* what_;
};
const char* UiThreadDeadline::what_ = "";

// The n-th five-character code of [0-9A-Za-z].
QString NthCode(int n) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  QString code(5, '0');
  for (int i = 4; i >= 0; --i, n /= 62) code[i] = QChar(kDigits[n % 62]);
  return code;
}

// The history is read in one pass and only so far: lines longer than a code
// are not kept, nor is what lies past 1 MiB (over 170,000 codes), and a
// large history loads its codes once each, in file order; at exit the file
// stays as it was, since it holds every code the window holds. The window
// kept a line of any length and removed duplicates after every line, so a
// large history took minutes to load and a long line stayed in memory for
// the whole run.
TEST_F(WindowTest, HistoryKeepsCodeLinesOnlyAndReadsNoFurtherThanItsBound) {
  options_.session.log_file.clear();
  QByteArray large;
  QStringList large_codes;
  for (int n = 0; n < 40000; ++n) {
    large += NthCode(n).toLatin1() + '\n';
    if (n % 4 == 0) large += NthCode(n / 2).toLatin1() + '\n';  // seen before
    large_codes << NthCode(n);
  }
  QByteArray past_bound;
  QStringList within_bound;
  for (int n = 0; past_bound.size() < (1 << 20) + 60; ++n) {
    if (past_bound.size() + 6 <= (1 << 20)) within_bound << NthCode(n);
    past_bound += NthCode(n).toLatin1() + '\n';
  }
  struct Case {
    const char* name;
    QByteArray content;
    QStringList codes;
    QByteArray written;  // the file after the window has gone
  } cases[] = {
      {"40,000 codes", large, large_codes, large},
      {"a 600 KiB line", QByteArray(600 << 10, 'x') + "\nABCDE\n12345", {"ABCDE", "12345"},
       QByteArray(600 << 10, 'x') + "\nABCDE\n12345"},
      {"a 4 MiB line, codes past 1 MiB", QByteArray(4 << 20, 'x') + "\nABCDE\n12345", {},
       QByteArray(4 << 20, 'x') + "\nABCDE\n12345"},
      {"past 1 MiB", past_bound, within_bound, past_bound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QFile f(options_.history_file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(c.content.size(), f.write(c.content));
    }
    Open();
    EXPECT_TRUE(window_->linkCodeHistory() == c.codes) << window_->linkCodeHistory().size() << " codes";
    window_.reset();
    QFile f(options_.history_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == c.written);
  }
}

// What holds the history's name and is no regular file is neither followed
// nor waited for, and stays as it is: the window comes up without codes and
// says once at start that the history was not read; holding no code, it
// writes nothing at exit. A FIFO held the window's construction (and its
// destruction) for ever, and a link had the file it names read and
// rewritten.
TEST_F(WindowTest, HistoryThatIsALinkFifoOrFolderIsLeftAlone) {
  options_.session.log_file.clear();
  const QString other = dir_.filePath("other.log");
  {
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ABCDE\nABCDE\n\n");
  }
  struct Case {
    const char* name;
    std::function<bool(const QByteArray&)> make;
    const char* why;
  } cases[] = {
      {"link", [&](const QByteArray& at) { return symlink(QFile::encodeName(other).constData(), at.constData()) == 0; },
       "a symbolic link"},
      {"fifo", [](const QByteArray& at) { return mkfifo(at.constData(), 0600) == 0; }, "not a regular file"},
      {"folder", [](const QByteArray& at) { return mkdir(at.constData(), 0700) == 0; }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.history_file = dir_.filePath(QString("history_%1.log").arg(c.name));
    const QByteArray at = QFile::encodeName(options_.history_file);
    ASSERT_TRUE(c.make(at));
    struct stat before;
    ASSERT_EQ(0, lstat(at.constData(), &before));
    testing_log::LogLines lines;
    {
      UiThreadDeadline deadline(60, "the window's construction");
      Open();
    }
    EXPECT_TRUE(window_->linkCodeHistory().isEmpty());
    const QAbstractItemModel* model = Find<QLineEdit>("leLinkCode_0")->completer()->model();
    EXPECT_TRUE(model == nullptr || model->rowCount() == 0);
    {
      UiThreadDeadline deadline(60, "the window's destruction");
      window_.reset();
    }
    const std::string path = options_.history_file.toStdString();
    EXPECT_EQ(1, lines.Count("code history " + path + " not read: " + c.why, 3)) << lines.Count("");
    EXPECT_EQ(0, lines.Count("code history " + path + " not written", 3));
    struct stat after;
    ASSERT_EQ(0, lstat(at.constData(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
  }
  QFile f(other);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QByteArray("ABCDE\nABCDE\n\n"), f.readAll());
}

// A code another client saved while this window was open is still in the
// file after this window has gone: the file on disk is merged, not
// overwritten with what this window read at its start.
TEST_F(WindowTest, CodesSavedMeanwhileByAnotherClientStay) {
  options_.session.log_file.clear();
  {
    QFile f(options_.history_file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ABCDE\n12345");
  }
  Open();
  EXPECT_EQ(QStringList({"ABCDE", "12345"}), window_->linkCodeHistory());
  {
    QFile f(options_.history_file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write("\nQWERT");
  }
  window_.reset();
  QFile f(options_.history_file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QByteArray("ABCDE\n12345\nQWERT"), f.readAll());
}

// A history write cut short (here by the file-size limit, as a full file
// system would) leaves the old file whole, and says why. The window
// truncated the file first and left it cut, silently.
TEST_F(WindowTest, FailedHistoryWriteLeavesTheOldFileWholeAndSaysWhy) {
  options_.session.log_file.clear();
  {
    QFile f(options_.history_file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ABCDE\n12345");
  }
  Open();
  // Another program puts a file without 12345 in its place: the window
  // writes it again at exit.
  {
    const QString other = dir_.filePath("other.log");
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ABCDE");
    f.close();
    ASSERT_EQ(0, rename(QFile::encodeName(other).constData(), QFile::encodeName(options_.history_file).constData()));
  }
  testing_log::LogLines lines;
  // The limit holds for the whole process while the window goes; nothing
  // else of this test writes a file meanwhile.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit r;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &r));
  const rlim_t unlimited = r.rlim_cur;
  r.rlim_cur = 4;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &r));
  window_.reset();
  r.rlim_cur = unlimited;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &r));
  signal(SIGXFSZ, old_handler);

  QFile f(options_.history_file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QByteArray("ABCDE"), f.readAll());
  EXPECT_EQ(1, lines.Count("code history " + options_.history_file.toStdString() + " not written: File too large", 3));
  EXPECT_EQ(QStringList({"qz_linkcode_history.log"}),
            QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System));
}

TEST_F(WindowTest, ChosenDocumentShowsItsNameAndFifteenMebibytesAreRefused) {
  Translation english("en_US");
  Open();
  window_->chooseDocument(WriteFile("quarterly_report_2015_final.pptx", 1000));
  EXPECT_EQ(QString("Document has been choosed:quarterly_report_2015..."), FileInfo());
  // No document service is configured here, so the upload fails.
  EXPECT_EQ(QString("Document transfer failed"), Info());

  window_->chooseDocument(WriteFile("big.pptx", 15728640));
  EXPECT_EQ(QString("Not support more than 15M documents"), Info());
  EXPECT_TRUE(FileInfo().isEmpty());

  window_->chooseDocument(WriteFile("almost.pptx", 15728639));
  EXPECT_EQ(QString("Document has been choosed:almost.pptx"), FileInfo());

  // A cancelled dialog (empty path) or a vanished file changes nothing.
  window_->chooseDocument("");
  window_->chooseDocument(dir_.filePath("gone.pptx"));
  EXPECT_EQ(QString("Document has been choosed:almost.pptx"), FileInfo());

  window_->chooseDocument(dir_.path());
  EXPECT_EQ(QString("One document should be choosed"), Info());
}

// A document's name is shown as it is written: markup in it is text, so the
// label takes the room of that text on one line, as a plain label would.
TEST_F(WindowTest, DocumentNameWithMarkupShowsAsItsText) {
  Translation english("en_US");
  Open();
  window_->show();
  for (const char* name : {"<h1><u>HUGE<br>X.pptx", "<b>bold<i>&amp;.ppt", "<img src=x>.pptx"}) {
    SCOPED_TRACE(name);
    window_->chooseDocument(WriteFile(QString::fromUtf8(name), 10));
    QLabel* label = Find<QLabel>("lbChooseFileInfo_");
    const QString shown = QString("Document has been choosed:") + DocumentDisplayName(dir_.filePath(name));
    EXPECT_EQ(shown.toStdString(), label->text().toStdString());
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setFont(label->font());
    plain.setText(shown);
    EXPECT_EQ(plain.sizeHint().width(), label->sizeHint().width());
    EXPECT_LT(label->sizeHint().height(), 2 * label->fontMetrics().height());
  }
}

TEST_F(WindowTest, DocumentStartWithoutAChosenFileAsksNothing) {
  Translation english("en_US");
  Open();
  Find<QSlider>("slProjectionMode_")->setValue(1);
  Type(0, "ABCDE");
  QTest::mouseClick(Find<QPushButton>("btnNoStreamProjection_"), Qt::LeftButton);
  EXPECT_EQ(QString("One document should be choosed"), Info());
  EXPECT_EQ(Pc_State_Idle, window_->uiState());
}

TEST_F(WindowTest, CodeErrorsLeaveTheStateAsItWas) {
  Translation english("en_US");
  Open();
  struct Case {
    const char* first;
    const char* second;  // nullptr: one row
    const char* shown;
  } cases[] = {
      {"", nullptr, "Code len is 5!"},
      {"ABCD", nullptr, "Code len is 5!"},
      {"ABCDE", "ABC", "Code len is 5!"},
      {"ABCDE", "ABCDE", "Don't enter the same code"},
      {"ABCDE", "abcde", "Don't enter the same code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "/" + (c.second ? c.second : "-"));
    while (window_->linkNum() > 1) ClickLabel("lbDeleteProjection_");
    Type(0, c.first);
    if (c.second) {
      ClickLabel("lbAddProjection_");
      Type(1, c.second);
    }
    QTest::mouseClick(Find<QPushButton>("btnNormalProjection_"), Qt::LeftButton);
    EXPECT_EQ(QString(c.shown), Info());
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
  }
}

TEST_F(WindowTest, UploadProgressShowsPercentButKeepsTheTextAtOneHundred) {
  Translation english("en_US");
  Open();
  QMetaObject::invokeMethod(window_.get(), "onUploadFileProgress", Q_ARG(int, 37));
  EXPECT_EQ(QString("Document is under processing: 37%"), Info());
  QMetaObject::invokeMethod(window_.get(), "onUploadFileProgress", Q_ARG(int, 100));
  EXPECT_EQ(QString("Document is under processing: 37%"), Info());
}

struct Text {
  const char* key;
  const char* english;
  const char* chinese;
};

const Text kTexts[] = {
    {"STRING_APP_NAME", "Beamora", "PC光桥"},
    {"STRING_APP_NAME_TITLE", "Zarvo Box - Beamora", "Zarvo魔盒-光桥"},
    {"STRING_INPUT_HINT", "Enter The Projection Code", "请输入连接码"},
    {"STRING_NORMAL", "Desktop", "桌面投屏"},
    {"STRING_NO_STREAM", "Document", "文档投屏"},
    {"STRING_NORMAL_PROJECTION", "Desktop Projection", "桌面投屏"},
    {"STRING_NO_STREAM_PROJECTION", "Document Projection", "文档投屏"},
    {"STRING_CHOOSE_FILE", "+Choose Document", "+选择文档"},
    {"STRING_DOCUMENT_ALREADY_CHOOSE", "Document has been choosed:", "文档已选择:"},
    {"STRING_DOCUMENT_SIZE_TOO_LARGE", "Not support more than 15M documents", "暂不支持超过15M的文档"},
    {"STRING_TRANSFER_FILE_OK", "Document transfer success", "文档转换成功"},
    {"STRING_TRANSFER_FILE_FAILED", "Document transfer failed", "文档转换失败"},
    {"STRING_NO_CHOOSE_FILE", "One document should be choosed", "请选择文档"},
    {"STRING_IS_UNDER_CONNECTING", "Connecting...", "正在连接..."},
    {"STRING_PROJECTION_VERFCODE_FORMAT_WRONG", "Code len is 5!", "输入码长度为5位"},
    {"STRING_PROJECTION_VERFCODE_SAME", "Don't enter the same code", "请不要输入重复投屏码"},
    {"STRING_PROCESS_FILE_FAILED", "Document process failed", "文档处理失败"},
    {"STRING_PROJECTION_FAIED", "Projection failed", "投屏失败"},
    {"STRING_PROJECTION_FAILED_NO_TV_FOUND", "No TV found!", "无法找到目标TV"},
    {"STRING_PROJECTION_FAILED_TV_REJECTION", "Projection is rejected!", "目标TV拒绝投屏"},
    {"STRING_PROJECTION_FAILED_TV_BUSY", "TV is used by other pc", "目标TV正被其他PC投屏"},
    {"STRING_DOCUMENT_IS_UNDER_PROCESS", "Document is under processing: ", "文档正在处理中:"},
    {"STRING_STOP_PROJECTION", "Disconnect", "断开"},
};

TEST(CatalogueTest, EveryWindowTextInBothLanguages) {
  for (const char* locale : {"en_US", "zh_CN"}) {
    SCOPED_TRACE(locale);
    Translation translation(locale);
    bool chinese = QString(locale) == "zh_CN";
    for (const Text& t : kTexts) {
      SCOPED_TRACE(t.key);
      EXPECT_EQ(QString::fromUtf8(chinese ? t.chinese : t.english),
                QCoreApplication::translate("BrightcastDialog", t.key));
    }
    // Texts that are no key show unchanged.
    EXPECT_EQ(QString::fromUtf8("选择文档"), QCoreApplication::translate("BrightcastDialog", "选择文档"));
  }
}

// The window's file dialog speaks the window's language, with the caption
// and filter as written: under zh_CN Qt's own words were English beside the
// Chinese window (only the client's catalogue was installed). Needs
// Debian's qttranslations5-l10n.
TEST_F(WindowTest, FileDialogSpeaksTheWindowsLanguage) {
  struct Case {
    const char* locale;
    const char* look_in;
    const char* file_name;
    const char* files_of_type;
    const char* open;
    const char* cancel;
  } cases[] = {
      {"en_US", "Look in:", "File &name:", "Files of type:", "&Open", "Cancel"},
      {"zh_CN", "查找范围：", "文件名称(&N)：", "文件类型：", "打开(&O)", "取消"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    QTranslator client;
    QTranslator qt;
    LoadLocaleCatalogues(&client, &qt, c.locale);
    QCoreApplication::installTranslator(&qt);
    QCoreApplication::installTranslator(&client);
    Open();
    window_->show();
    Find<QSlider>("slProjectionMode_")->setValue(1);
    // What the dialog shows, read from inside its own event loop, which
    // then ends with a cancel.
    QStringList seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QFileDialog* dialog = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w)) {
          if (d->isVisible()) dialog = d;
        }
      }
      if (dialog == nullptr) return;
      poll.stop();
      seen << dialog->windowTitle() << dialog->nameFilters().join("|");
      for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        QLabel* label = dialog->findChild<QLabel*>(name);
        seen << (label ? label->text() : QString("no ") + name);
      }
      QDialogButtonBox* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
      for (QDialogButtonBox::StandardButton b : {QDialogButtonBox::Open, QDialogButtonBox::Cancel}) {
        seen << (buttons && buttons->button(b) ? buttons->button(b)->text() : QString("no button"));
      }
      dialog->reject();
    });
    poll.start();
    {
      UiThreadDeadline deadline(60, "the file dialog");
      QTest::mouseClick(Find<QPushButton>("btnChooseFile_"), Qt::LeftButton);
    }
    const QStringList expected = {
        QString::fromUtf8("选择文档"),  "Doc Files(*.ppt *.pptx)",          QString::fromUtf8(c.look_in),
        QString::fromUtf8(c.file_name), QString::fromUtf8(c.files_of_type), QString::fromUtf8(c.open),
        QString::fromUtf8(c.cancel),
    };
    EXPECT_EQ(expected.join(" / ").toStdString(), seen.join(" / ").toStdString());
    window_.reset();
    QCoreApplication::removeTranslator(&client);
    QCoreApplication::removeTranslator(&qt);
  }
}

// Every fixed-size label and button of the main window and the document
// window holds its text in either language, in the font it is drawn with:
// the text's width within the widget's contents, its line within their
// height. Where the windows' font family is missing, the default font made
// "Document" 83 pixels wide in its 80-pixel label.
TEST_F(WindowTest, FixedSizeTextsFitInBothLanguages) {
  for (const char* locale : {"en_US", "zh_CN"}) {
    SCOPED_TRACE(locale);
    Translation translation(locale);
    Open();
    window_->show();
    QList<QWidget*> widgets;
    for (QWidget* w : window_->findChildren<QWidget*>()) widgets << w;
    for (QWidget* w : window_->documentWindow()->findChildren<QWidget*>()) widgets << w;
    int checked = 0;
    for (QWidget* w : widgets) {
      if (w->minimumSize() != w->maximumSize()) continue;  // not of a fixed size
      QString text;
      QRect room;
      if (auto* label = qobject_cast<QLabel*>(w)) {
        text = label->text();
        room = label->contentsRect();
      } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        text = button->text();
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        text = edit->placeholderText();
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth =
            edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
      }
      if (text.isEmpty()) continue;
      SCOPED_TRACE(w->objectName().toStdString() + " \"" + text.toStdString() + "\"");
      const QFontMetrics metrics = w->fontMetrics();
      EXPECT_LE(metrics.horizontalAdvance(text), room.width()) << QFontInfo(w->font()).family().toStdString();
      EXPECT_LE(metrics.height(), room.height());
      ++checked;
    }
    // The two mode labels, the three buttons, the two code inputs' hint, the
    // document window's five buttons.
    EXPECT_EQ(12, checked);
    window_.reset();
  }
}

TEST_F(WindowTest, WindowShowsChineseTextsUnderTheChineseCatalogue) {
  Translation chinese("zh_CN");
  Open();
  EXPECT_EQ(QString::fromUtf8("PC光桥"), window_->windowTitle());
  EXPECT_EQ(QString::fromUtf8("Zarvo魔盒-光桥V1.3.0"), Find<QLabel>("lbTitle_")->text());
  EXPECT_EQ(QString::fromUtf8("请输入连接码"), Find<QLineEdit>("leLinkCode_0")->placeholderText());
  QTest::mouseClick(Find<QPushButton>("btnNormalProjection_"), Qt::LeftButton);
  EXPECT_EQ(QString::fromUtf8("输入码长度为5位"), Info());
}

}  // namespace
