/*
 * Runs the installer's wizard. The constructor sets the desktop hooks, builds seven pages and
 * connects their buttons, and ShowPage then keeps one page showing at a time. Back and Next only
 * switch pages, but the destination and Install steps check the folder first. Install makes a
 * TInstallRoad in road_, and RunInstall drives it: it opens the folder, writes each payload slot,
 * commits, adds desktop and Start-menu entries, and writes the uninstall list gathered in
 * ListBox2. Any failure rolls the road back, then returns to an earlier page or ends the program.
 */
#include "installer/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QScrollBar>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/Maker.h"
#include "installer/Art.h"
#include "installer/Destination.h"
#include "installer/InstallRoad.h"
#include "installer/Layout.h"
#include "platform/os/DesktopEntry.h"
#include "platform/os/Files.h"
#include "platform/os/Launch.h"
#include "platform/os/SpecialFolders.h"
#include "platform/ui/RadioButton.h"

namespace installer {

namespace {

// The agreement text, shown read-only in the licence page's memo.
const char* const LicenceText =
    "Brem Stillex Converter licence agreement\n\n"
    "1. You may install and use this program on any number of computers you own or use.\n\n"
    "2. You may copy the installer and give it to others unchanged, free of charge.\n\n"
    "3. The pictures you make with the program are yours.\n\n"
    "4. The program comes as it is, without warranty of any kind. The maker is not liable "
    "for any damage or loss that comes from using it.\n\n"
    "5. The codec libraries that come with the program keep their own licences.\n";

// Shown in the standard box when opening the destination fails with an errno other than
// EWOULDBLOCK, ELOOP or EPERM.
const QString CreateFolderFailed = QStringLiteral(
    "Create folder failed ! \nPlease check your system privileges,if you don't convinced "
    "that,you can setup to recommended directory.");
const QString SetupDamaged = QStringLiteral(
    "Setup be damaged! Please check your system privileges,if you don't convinced that,you "
    "can setup to recommended directory.");

// The welcome and finish pages: the banner at the left, the texts beside it.
QWidget* BannerPage(QWidget* parent, const QString& title, const QString& text) {
  // The page is as wide as the window. The banner covers x 0 to 164, and both texts start at x
  // 176, which leaves a 12-pixel gap.
  auto* page = new QWidget(parent);
  page->setGeometry(0, 0, 496, 360);
  auto* banner = new QLabel(page);
  banner->setPixmap(BannerPicture());
  banner->setGeometry(0, 0, 164, 312);
  Text(page, title, 176, 16, true);
  Text(page, text, 176, 80);
  return page;
}

// A shortcut named name to the program, page or address target, started in target's folder.
std::string ShortcutText(const std::string& name, const std::string& target) {
  // The fields are name, target, no arguments, the target's folder as the working folder and no
  // description, in the same order CreateLink uses.
  return os::DesktopEntryText({name, target, "", os::ExtractFilePath(target), ""});
}

std::string ToStd(const QString& text) {
  // toStdString yields UTF-8, so text made from non-UTF-8 bytes does not give those bytes back;
  // FolderOfText guards against this.
  return text.toStdString();
}

}  // namespace

TForm1::TForm1(TResources resources) : resources_(std::move(resources)) {
  IsAdministrator = os::IsAdministrator;
  // As root in another user's session, the program is that user's: it writes their settings and
  // follows their links with their rights, not root's. Nothing starts for a refused home.
  Launch = [](const std::string& path) {
    // A refused home returns false before LaunchProgram is tried. Otherwise the program runs with
    // the rights RunAsFor gives for that home.
    os::THomeOwner home = os::JudgeHome();
    return home.kind != os::THomeOwner::TKind::Refused &&
           os::LaunchProgram(path, os::RunAsFor(home));
  };
  // When this returns false, ShowPage unticks and hides the finish page's launch box.
  LaunchOffered = [] { return os::JudgeHome().kind != os::THomeOwner::TKind::Refused; };
  BrowseFolder = [](QWidget* owner) {
    // A desktop's own dialog would keep its state in that home, as root.
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    if (os::JudgeHome().kind != os::THomeOwner::TKind::Own)
      options |= QFileDialog::DontUseNativeDialog;
    return QFileDialog::getExistingDirectory(owner, "Select Destination Location:", QString(),
                                             options);
  };
  // Captures this, so unless a test replaces it, Terminate sets Terminated and leaves the event
  // loop through EndProgram.
  Terminate = [this] { EndProgram(); };
  FreeBytes = os::FreeBytes;

  SetupWindow(this, "Setup-Brem Stillex Converter", 496, 358);
  MakeWhite(this);

  for (int n = 1; n <= SlotCount; ++n) ListBox1 << QString::fromStdString(SlotFileName(n));

  // Welcome.
  Panel1 = BannerPage(this, "Welcome to the Brem Stillex \nConverter Setup Wizard",
                      "This will install Brem Stillex Converter 2.8 on your \ncomputer.Click "
                      "Next to continue,or Cancel to exit Setup.");
  Button1 = Button(Panel1, "Next >", 320);
  Button2 = Button(Panel1, "Cancel", 408);

  // Licence agreement.
  Panel1_5 = HeaderPage(this, "License Agreement",
                        "Please read the following important information before continuing.");
  Text(Panel1_5,
       "Please read the following License Agreement. You must accept the terms of this\n"
       "agreement before continuing with the installation.",
       40, 68);
  Memo1 = new QPlainTextEdit(LicenceText, Panel1_5);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setGeometry(40, 104, 425, 153);
  RadioButton1 = new ui::TRadioButton("I accept the agreement", Panel1_5);
  RadioButton1->move(40, 264);
  RadioButton2 = new ui::TRadioButton("I don't accept the agreement", Panel1_5);
  RadioButton2->move(40, 288);
  // The decline button starts checked, so Next stays disabled until the user clicks accept.
  RadioButton2->setChecked(true);
  Button17 = Button(Panel1_5, "< Back", 230);
  Button13 = Button(Panel1_5, "Next >", 320);
  Button13->setEnabled(false);
  Button16 = Button(Panel1_5, "Cancel", 408);

  // Destination.
  Panel2 = HeaderPage(this, "Select Destination Location",
                      "Where should Brem Stillex Converter be install?");
  Text(Panel2, "Setup will install Brem Stillex Converter into the following folder.", 40, 76);
  Text(Panel2,
       "To continue,click Next,If you would like to select a different folder,click Browse.", 40,
       112);
  Edit1 = new QLineEdit(
      QString::fromStdString(os::SpecialFolderPath(os::TSpecialFolder::ProgramFiles)) +
          "/Brem Stillex Converter",
      Panel2);
  Edit1->setGeometry(40, 144, 329, 21);
  Button5 = Button(Panel2, "Browse...", 376, 144);
  Text(Panel2, QString::fromStdString(DiskSpaceText(resources_)), 40, 296);
  Button6 = Button(Panel2, "< Back", 240);
  Button3 = Button(Panel2, "Next >", 320);
  Button4 = Button(Panel2, "Cancel", 408);

  // Additional tasks.
  Panel3 =
      HeaderPage(this, "Select Additional Tasks", "which additional tasks should be performed?");
  Text(Panel3,
       "Select the additional tasks you would like setup to perform while installing Brem "
       "Stillex \nConverter,then click Next.",
       40, 76);
  Text(Panel3, "Additional icons:", 40, 120);
  CheckBox1 = new QCheckBox("Create a desktop icon", Panel3);
  CheckBox1->move(56, 144);
  // Ticked by default. Button7Click reads it to show the ready page's desktop-icon line, and
  // RunInstall reads it to make the link.
  CheckBox1->setChecked(true);
  Button10 = Button(Panel3, "< Back", 240);
  Button7 = Button(Panel3, "Next >", 320);
  Button8 = Button(Panel3, "Cancel", 408);

  // Ready.
  Panel4 =
      HeaderPage(this, "Ready to install",
                 "Setup now ready to begin installing Brem Stillex Converter on your computer.");
  Text(Panel4,
       "Click install to continue with the installation,or click Back if you want to review or\n"
       "change any settings.",
       40, 68);
  Text(Panel4, "Destination location:", 40, 108);
  // Starts empty and is filled from Edit1 by Button7Click; Install reads the folder back from it.
  Label20 = Text(Panel4, "", 56, 124);
  Text(Panel4, "Start Menu folder:", 40, 152);
  Text(Panel4, ProductName, 56, 168);
  Text(Panel4, "Additional tasks:", 40, 196);
  Text(Panel4, "Additional icons:", 56, 212);
  Label25 = Text(Panel4, "Create a desktop icon", 72, 228);
  Button12 = Button(Panel4, "< Back", 240);
  Button9 = Button(Panel4, "Install", 320);
  Button11 = Button(Panel4, "Cancel", 408);

  // Installing.
  Panel5 = HeaderPage(this, "Installing",
                      "Please wait while Setup installs Brem Stillex Converter on your Computer.");
  ProgressRows(Panel5, "Extracting files...", Label30, ProgressBar1);
  Button14 = Button(Panel5, "Cancel", 408);

  // Finish.
  Panel6 = BannerPage(this, "Completing the Setup Wizard.",
                      "Setup has finished installing Brem Stillex Converter on \nyour computer. "
                      "The application may be launched by click the\ninstalled icon.");
  CheckBox3 = new QCheckBox("Launch Brem Stillex Converter", Panel6);
  CheckBox3->move(176, 150);
  CheckBox3->setChecked(true);
  Button15 = Button(Panel6, "Finish", 384);

  // Never shown. RunInstall calls testClick directly, and outside an install testClick returns at
  // once because road_ is empty.
  test = new QPushButton(this);
  test->hide();

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  // Cancel on the licence page goes straight to Button2Click; the other pages' Cancel handlers
  // forward to it inline.
  connect(Button16, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button17, &QPushButton::clicked, this, &TForm1::Button17Click);
  connect(RadioButton1, &QRadioButton::clicked, this, &TForm1::RadioButton1Click);
  connect(RadioButton2, &QRadioButton::clicked, this, &TForm1::RadioButton2Click);
  connect(Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
  connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
  connect(Button15, &QPushButton::clicked, this, &TForm1::Button15Click);
  connect(test, &QPushButton::clicked, this, &TForm1::testClick);

  // FormCreate: every page starts hidden, then the welcome page shows.
  for (QWidget* page : {Panel1, Panel1_5, Panel2, Panel3, Panel4, Panel5, Panel6}) page->hide();
  ShowPage(Panel1);
}

// Hiding the launch box also unticks it, so Button15Click does not launch what the page no longer
// offers.
void TForm1::ShowPage(QWidget* page) {
  // Not offered where the program would have no home of its own to run in.
  if (page == Panel6 && !LaunchOffered()) {
    CheckBox3->setChecked(false);
    CheckBox3->hide();
  }
  // current_ is null only before the first call; every later call hides the page being left.
  if (current_) current_->hide();
  page->move(0, 0);
  page->show();
  current_ = page;
}

void TForm1::EndProgram() {
  Terminated = true;
  hide();
  // exit only asks the event loop to stop and then returns, so callers must return right after
  // Terminate.
  QCoreApplication::exit(0);
}

bool TForm1::ExitQuestion() {
  QString text = "Exit Setup is not complete" + FullWidthComma +
                 "If you exit now, the program will not be installed.\nYou may run setup again "
                 "another time to complete the installed.\nExit Setup?";
  // Any answer other than Yes keeps Setup running.
  return Prompt(this, Tip(text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon)) ==
         QMessageBox::Yes;
}

void TForm1::Button2Click() {
  if (ExitQuestion()) Terminate();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Once ended, or on the finish page, the window closes without asking. Setting Terminated stops
  // a later close from asking again.
  if (Terminated || current_ == Panel6 || ExitQuestion()) {
    Terminated = true;
    event->accept();
  } else {
    event->ignore();
  }
}

void TForm1::SetNonAdministratorDefault() {
  SetFolderText(os::SpecialFolderPath(os::TSpecialFolder::Documents) + "/Brem Stillex Converter");
}

void TForm1::SetFolderText(const std::string& folder) {
  folderBytes_ = folder;
  Edit1->setText(QString::fromStdString(folder));
}

std::string TForm1::FolderOfText(const QString& text) const {
  // Example: a folder name holding byte 0xFF shows as U+FFFD, and toStdString would give EF BF BD.
  // While the text still equals the stored folder's rendering, the original bytes come back
  // instead.
  return text == QString::fromStdString(folderBytes_) ? folderBytes_ : ToStd(text);
}

void TForm1::Button1Click() {
  ShowPage(Panel1_5);
}
void TForm1::Button17Click() {
  ShowPage(Panel1);
}
void TForm1::RadioButton1Click() {
  // Next stays enabled only while accept is the chosen button; clicking decline disables it again.
  if (RadioButton1->isChecked()) Button13->setEnabled(true);
}
void TForm1::RadioButton2Click() {
  if (RadioButton2->isChecked()) Button13->setEnabled(false);
}
void TForm1::Button13Click() {
  // Runs on every Next from the licence page, so for a non-administrator any folder typed before
  // going Back is replaced by the Documents default.
  if (!IsAdministrator()) SetNonAdministratorDefault();
  ShowPage(Panel2);
}
void TForm1::Button6Click() {
  ShowPage(Panel1_5);
}
void TForm1::Button5Click() {
  QString folder = BrowseFolder(this);
  // An empty result means the dialog was cancelled, so the folder stays. A chosen folder is set
  // without SetFolderText and is read back as UTF-8.
  if (!folder.isEmpty()) Edit1->setText(folder);
}
void TForm1::Button3Click() {
  if (AcceptDestination(FolderOfText(Edit1->text()))) ShowPage(Panel3);
}

bool TForm1::AcceptDestination(const std::string& text) {
  TDestinationCheck check = CheckDestination(text);
  // A non-empty refusal is the message itself, shown as a warning. Edit1 then keeps the user's
  // text unchanged.
  if (!check.refusal.empty()) {
    Prompt(this, Tip(QString::fromStdString(check.refusal), QMessageBox::Ok, QMessageBox::Warning));
    return false;
  }
  SetFolderText(check.folder);
  return true;
}
void TForm1::Button10Click() {
  ShowPage(Panel2);
}
void TForm1::Button7Click() {
  // Label20 is created empty, so adjustSize is needed to widen it to the whole path.
  Label20->setText(Edit1->text());
  Label20->adjustSize();
  Label30->setText(Edit1->text());
  Label25->setVisible(CheckBox1->isChecked());
  ShowPage(Panel4);
}
void TForm1::Button12Click() {
  ShowPage(Panel3);
}

void TForm1::Button9Click() {
  // Label20 holds Edit1's text from when the tasks page was left. FolderOfText turns it back into
  // the stored bytes if it still matches.
  destination_ = FolderOfText(Label20->text());
  // The folder may have changed since the page was left.
  if (!AcceptDestination(destination_)) {
    ShowPage(Panel2);
    return;
  }
  // AcceptDestination has just put the checked folder into Edit1, so this yields those bytes with
  // "~" expanded.
  destination_ = FolderOfText(Edit1->text());
  // A non-empty result refuses the install for lack of room and returns to the destination page.
  std::string noSpace = SpaceRefusal(resources_, destination_, FreeBytes(destination_));
  if (!noSpace.empty()) {
    Prompt(this, Tip(QString::fromStdString(noSpace), QMessageBox::Ok, QMessageBox::Warning));
    ShowPage(Panel2);
    return;
  }
  // Resetting after RunInstall also empties road_ after every early return inside it.
  road_ = std::make_unique<TInstallRoad>(resources_, destination_);
  RunInstall();
  road_.reset();
}

void TForm1::RunInstall() {
  TInstallRoad& road = *road_;
  try {
    road.OpenDestination();
  } catch (const os::EFileError& error) {
    road.RollBack();  // the folders made on the way to the one that failed
    // Another install at work in the folder is waited for on the ready page.
    if (error.Error() == EWOULDBLOCK) {
      Prompt(this, Tip(error.what(), QMessageBox::Ok, QMessageBox::Information));
      return;
    }
    // A planted link or a folder of others is named as such; any other failure is the classic
    // advice.
    bool unsafe = error.Error() == ELOOP || error.Error() == EPERM;
    Prompt(this, unsafe ? Tip(error.what(), QMessageBox::Ok, QMessageBox::Warning)
                        : StandardMessage(CreateFolderFailed));
    ShowPage(Panel2);
    // After the failed attempt, a non-administrator gets the Documents default back.
    if (!IsAdministrator()) SetNonAdministratorDefault();
    return;
  }
  ShowPage(Panel5);
  // The bar runs from 1 to SlotCount and starts at 1, so after slot n it shows n of SlotCount.
  ProgressBar1->setRange(1, SlotCount);
  ProgressBar1->setValue(1);
  // From here on destination_ is the road's form, ending in "/", so file names are appended to it
  // directly.
  destination_ = road.Destination();

  // Each install starts a fresh uninstall list headed by UninstallMarker, and every written path
  // is added after it.
  ListBox2 = {UninstallMarker};
  std::vector<std::string> lines = road.PayloadList();
  try {
    road.MakeLibAV();
    for (int n = 1; n <= SlotCount; ++n) {
      // Lets the window repaint and handle clicks between slots, since the loop runs inside a
      // click handler.
      QApplication::processEvents();
      fileName_ = destination_ + SlotFileName(n);
      road.WriteSlot(n);
      Label30->setText(QString::fromStdString(fileName_));
      ListBox2.push_back(fileName_);
      ProgressBar1->setValue(n);
      // Each slot pauses 18 ms; with 100 slots, that adds 1.8 seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(18));
    }
    // Listed as the first thing in place, so whatever lands on disk is named somewhere.
    road.Commit(lines);
    // An entry that cannot be written fails the install as any other file does.
    if (CheckBox1->isChecked()) CreateDesktopLink(ProductName, destination_ + "Stillex");
    // The Start-menu entries. If the menu group cannot be made, a message is shown and the install
    // goes on.
    testClick();
    // The payload list's last line goes after the shortcut paths, and the list is written last of
    // all.
    ListBox2.push_back(lines.back());
    road.WriteList(ListBox2);
  } catch (const EMissingResource&) {
    road.RollBack();
    Prompt(this, StandardMessage(SetupDamaged));
    Terminate();
    return;
  } catch (const os::EFileError& error) {
    // RollBackAfter undoes the install and returns the text to show for this error.
    Prompt(this, StandardMessage(QString::fromStdString(road.RollBackAfter(error))));
    Terminate();
    return;
  }
  road.Finish();
  ShowPage(Panel6);
}

void TForm1::CreateDesktopLink(const std::string& name, const std::string& target) {
  if (!road_) return;  // shortcuts come with an install only
  // Judged once, so the folder and whose files go there are told by the same look.
  os::THomeOwner home = os::JudgeHome();
  std::string desktop = os::SpecialFolderPath(os::TSpecialFolder::Desktop, home);
  // Without a desktop folder there is nowhere sensible to put it; "/name" is not that place.
  if (desktop.empty()) {
    QApplication::beep();
    return;
  }
  os::TFolder folder;
  try {
    folder = os::TFolder::Open(desktop, false, nullptr, os::MakingInHome(home));
  } catch (const os::EFileError&) {
    QApplication::beep();
    return;  // no desktop to put it on: the install goes on without it
  }
  std::string entry = name + EntryExtension;
  // Through a temporary name of its own, so no other name on the desktop is touched; such a name
  // a kill left goes first.
  folder.RemoveLeftovers({entry});
  // The road takes the opened desktop folder and places the entry in it; the entry's path then
  // joins the uninstall list.
  road_->PlaceEntry(road_->EntryFolder(std::move(folder)), entry, ShortcutText(name, target));
  ListBox2.push_back(desktop + "/" + entry);
}

void CreateLink(const std::string& target, const std::string& arguments,
                const std::string& description, const std::string& linkFile) {
  // The suffix is compared in upper case, so "Foo.desktop", "Foo.Desktop" and "FOO.DESKTOP" all
  // pass.
  std::string extension = ".DESKTOP";
  std::string upper = QString::fromStdString(linkFile).toUpper().toStdString();
  if (upper.size() < extension.size() ||
      upper.compare(upper.size() - extension.size(), extension.size(), extension) != 0)
    throw std::runtime_error("EXT name only is 'DESKTOP'!");
  std::string name = os::ExtractFileName(linkFile);
  // Removes the 8-character extension: "/x/Foo.desktop" gives the entry name "Foo".
  name.resize(name.size() - extension.size());
  os::WriteDesktopEntry(linkFile,
                        {name, target, arguments, os::ExtractFilePath(target), description},
                        os::MakingInHome());
}

void TForm1::testClick() {
  if (!road_) return;  // shortcuts come with an install only
  os::THomeOwner home = os::JudgeHome();
  std::string programs = ProgramsFolderPath(home);
  os::TFolder group;
  std::vector<std::string> made;
  try {
    // An unknown menu folder would put the group under the working folder.
    if (programs.empty()) throw os::EFileError("", ENOENT, home.reason);
    bool groupMade = false;
    // Folders created on the way are recorded in made; the product group is added when MakeSub
    // creates it.
    group = os::TFolder::Open(programs, true, &made, os::MakingInHome(home))
                .MakeSub(ProductName, &groupMade);
    if (groupMade) made.push_back(programs + ProductName);
    // Whoever can change the group can change what its entries start.
    group.CheckOwned();
    group.RemoveLeftovers(MenuEntryFiles());
  } catch (const os::EFileError& error) {
    // Even on failure the road gets the folders already made, so a rollback can remove them.
    road_->MadeFolders(made);
    QString text = "Error! Can not create Start Menu Folder!";
    // Details are added only for a link loop, a permission refusal, or a home with a reason given;
    // other failures show the plain text.
    if (error.Error() == ELOOP || error.Error() == EPERM || !home.reason.empty())
      text += QString("\n") + error.what();
    Prompt(this, StandardMessage(text));
    return;
  }
  // A failed install takes them away again, when nothing else came into them meanwhile.
  road_->MadeFolders(made);
  const os::TFolder& folder = road_->EntryFolder(std::move(group));
  // targets[i] pairs with MenuEntryNames[i]: index 0 is the program and index 3 is the maker's web
  // page.
  const std::string targets[] = {destination_ + "Stillex", destination_ + "Stillex Help.html",
                                 destination_ + "unin00000", kMakerWebPage};
  // The web page's entry first, the program's last, as the list names them the other way round.
  for (int i = 3; i >= 0; --i) {
    std::string entry = std::string(MenuEntryNames[i]) + EntryExtension;
    road_->PlaceEntry(folder, entry, ShortcutText(MenuEntryNames[i], targets[i]));
  }
  for (const char* link : MenuEntryNames) ListBox2.push_back(folder.Path() + link + EntryExtension);
}

void TForm1::Button15Click() {
  hide();
  // The window hides first. The launch result is ignored, and Setup ends either way.
  if (CheckBox3->isChecked()) Launch(destination_ + "Stillex");
  Terminate();
}

}  // namespace installer
