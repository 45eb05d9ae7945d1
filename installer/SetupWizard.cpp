/*
 * The installer's wizard: seven fixed pages are built once in the constructor and switched by
 * ShowPage, and each button's slot moves to the next or previous page. What touches the system
 * (the administrator check, launching, the folder dialog, termination, free space) is held in
 * function members set in the constructor. The destination is checked on leaving its page and
 * again on Install. Then RunInstall runs on a TInstallRoad with this wizard as its TInstallHost,
 * which drives the progress page through Opened, BeforeFile and FileWritten, and the install's end
 * picks the next page or message. folderBytes_ keeps the exact bytes of the last folder set, so
 * text unchanged since then maps back to them.
 */
#include "installer/SetupWizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QScrollBar>
#include <chrono>
#include <thread>

#include "installer/Art.h"
#include "installer/Destination.h"
#include "installer/InstallRun.h"
#include "installer/Layout.h"
#include "platform/os/Files.h"
#include "platform/os/Launch.h"
#include "platform/os/SpecialFolders.h"
#include "platform/ui/RadioButton.h"

namespace installer {

namespace {

const char* const LicenceText =
    "Brem Stillex Converter licence agreement\n\n"
    "1. You may install and use this program on any number of computers you own or use.\n\n"
    "2. You may copy the installer and give it to others unchanged, free of charge.\n\n"
    "3. The pictures you make with the program are yours.\n\n"
    "4. The program comes as it is, without warranty of any kind. The maker is not liable "
    "for any damage or loss that comes from using it.\n\n"
    "5. The codec libraries that come with the program keep their own licences.\n";

const QString CreateFolderFailed = QStringLiteral(
    "Create folder failed ! \nPlease check your system privileges,if you don't convinced "
    "that,you can setup to recommended directory.");
const QString SetupDamaged = QStringLiteral(
    "Setup be damaged! Please check your system privileges,if you don't convinced that,you "
    "can setup to recommended directory.");

// The welcome and finish pages: the banner at the left, the texts beside it.
QWidget* BannerPage(QWidget* parent, const QString& title, const QString& text) {
  auto* page = new QWidget(parent);
  page->setGeometry(0, 0, 496, 360);
  auto* banner = new QLabel(page);
  banner->setPixmap(BannerPicture());
  banner->setGeometry(0, 0, 164, 312);
  Text(page, title, 176, 16, true);
  Text(page, text, 176, 80);
  return page;
}

// The product's own folder in parent, as the destination page proposes it.
std::string ProductFolderIn(const std::string& parent) {
  // Joined with one "/", so parent is expected without a trailing one.
  return parent + "/" + ProductName;
}

std::string ToStd(const QString& text) {
  // toStdString encodes as UTF-8.
  return text.toStdString();
}

}  // namespace

TSetupWizard::TSetupWizard(TResources resources) : resources_(std::move(resources)) {
  // These members are set before the pages are built, because later slots such as
  // LicenceNextClicked and FinishClicked call through them.
  IsAdministrator = os::IsAdministrator;
  // As root in another user's session, the program is that user's: it writes their settings and
  // follows their links with their rights, not root's. Nothing starts for a refused home.
  Launch = [](const std::string& path) {
    // The home is judged again at each launch, not once at start.
    os::THomeOwner home = os::JudgeHome();
    return home.kind != os::THomeOwner::TKind::Refused &&
           os::LaunchProgram(path, os::RunAsFor(home));
  };
  // This is the same test Launch makes, so the finish page hides the box exactly where a launch
  // would be refused.
  LaunchOffered = [] { return os::JudgeHome().kind != os::THomeOwner::TKind::Refused; };
  BrowseFolder = [](QWidget* owner) {
    // A desktop's own dialog would keep its state in that home, as root.
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    // Any home other than the user's own, a refused one included, gets Qt's own dialog.
    if (os::JudgeHome().kind != os::THomeOwner::TKind::Own)
      options |= QFileDialog::DontUseNativeDialog;
    return QFileDialog::getExistingDirectory(owner, "Select Destination Location:", QString(),
                                             options);
  };
  // Captures this, so the wizard must outlive every call of Terminate.
  Terminate = [this] { EndProgram(); };
  FreeBytes = os::FreeBytes;

  SetupWindow(this, "Setup-Brem Stillex Converter", 496, 358);
  MakeWhite(this);

  // fileNames holds slot n at index n - 1.
  for (int n = 1; n <= SlotCount; ++n) fileNames << QString::fromStdString(SlotFileName(n));

  // The pages in the order the wizard shows them.
  MakeWelcomePage();
  MakeLicencePage();
  MakeDestinationPage();
  MakeTasksPage();
  MakeReadyPage();
  MakeProgressPage();
  MakeFinishPage();

  // Every page starts hidden, then the welcome page shows.
  for (QWidget* page :
       {welcomePage, licencePage, destinationPage, tasksPage, readyPage, progressPage, finishPage})
    page->hide();
  // current_ is still null here, so ShowPage hides nothing before showing the welcome page.
  ShowPage(welcomePage);
}

void TSetupWizard::MakeWelcomePage() {
  welcomePage = BannerPage(this, "Welcome to the Brem Stillex \nConverter Setup Wizard",
                           "This will install Brem Stillex Converter 2.8 on your \ncomputer.Click "
                           "Next to continue,or Cancel to exit Setup.");
  welcomeNext = Button(welcomePage, "Next >", 320);
  welcomeCancel = Button(welcomePage, "Cancel", 408);
  connect(welcomeNext, &QPushButton::clicked, this, &TSetupWizard::WelcomeNextClicked);
  connect(welcomeCancel, &QPushButton::clicked, this, &TSetupWizard::CancelClicked);
}

void TSetupWizard::MakeLicencePage() {
  licencePage = HeaderPage(this, "License Agreement",
                           "Please read the following important information before continuing.");
  Text(licencePage,
       "Please read the following License Agreement. You must accept the terms of this\n"
       "agreement before continuing with the installation.",
       40, 68);
  licenceMemo = new QPlainTextEdit(LicenceText, licencePage);
  licenceMemo->setReadOnly(true);
  licenceMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  licenceMemo->setGeometry(40, 104, 425, 153);
  acceptRadio = new ui::TRadioButton("I accept the agreement", licencePage);
  acceptRadio->move(40, 264);
  declineRadio = new ui::TRadioButton("I don't accept the agreement", licencePage);
  declineRadio->move(40, 288);
  // Declined at start, so Next stays disabled until the user accepts.
  declineRadio->setChecked(true);
  licenceBack = Button(licencePage, "< Back", 230);
  licenceNext = Button(licencePage, "Next >", 320);
  licenceNext->setEnabled(false);
  licenceCancel = Button(licencePage, "Cancel", 408);
  connect(licenceCancel, &QPushButton::clicked, this, &TSetupWizard::CancelClicked);
  connect(licenceBack, &QPushButton::clicked, this, &TSetupWizard::LicenceBackClicked);
  connect(acceptRadio, &QRadioButton::clicked, this, &TSetupWizard::AcceptClicked);
  connect(declineRadio, &QRadioButton::clicked, this, &TSetupWizard::DeclineClicked);
  connect(licenceNext, &QPushButton::clicked, this, &TSetupWizard::LicenceNextClicked);
}

void TSetupWizard::MakeDestinationPage() {
  destinationPage = HeaderPage(this, "Select Destination Location",
                               "Where should Brem Stillex Converter be install?");
  Text(destinationPage, "Setup will install Brem Stillex Converter into the following folder.", 40,
       76);
  Text(destinationPage,
       "To continue,click Next,If you would like to select a different folder,click Browse.", 40,
       112);
  // The administrator default. For anyone else it is replaced by the Documents folder on leaving
  // the licence page.
  folderEdit = new QLineEdit(QString::fromStdString(ProductFolderIn(
                                 os::SpecialFolderPath(os::TSpecialFolder::ProgramFiles))),
                             destinationPage);
  folderEdit->setGeometry(40, 144, 329, 21);
  browseButton = Button(destinationPage, "Browse...", 376, 144);
  // Worked out once from the resources; it does not change with the chosen folder.
  Text(destinationPage, QString::fromStdString(DiskSpaceText(resources_)), 40, 296);
  destinationBack = Button(destinationPage, "< Back", 240);
  destinationNext = Button(destinationPage, "Next >", 320);
  destinationCancel = Button(destinationPage, "Cancel", 408);
  connect(destinationBack, &QPushButton::clicked, this, &TSetupWizard::DestinationBackClicked);
  connect(browseButton, &QPushButton::clicked, this, &TSetupWizard::BrowseClicked);
  connect(destinationNext, &QPushButton::clicked, this, &TSetupWizard::DestinationNextClicked);
  connect(destinationCancel, &QPushButton::clicked, this, &TSetupWizard::CancelClicked);
}

void TSetupWizard::MakeTasksPage() {
  tasksPage =
      HeaderPage(this, "Select Additional Tasks", "which additional tasks should be performed?");
  Text(tasksPage,
       "Select the additional tasks you would like setup to perform while installing Brem "
       "Stillex \nConverter,then click Next.",
       40, 76);
  Text(tasksPage, "Additional icons:", 40, 120);
  desktopIconBox = new QCheckBox("Create a desktop icon", tasksPage);
  desktopIconBox->move(56, 144);
  desktopIconBox->setChecked(true);
  tasksBack = Button(tasksPage, "< Back", 240);
  tasksNext = Button(tasksPage, "Next >", 320);
  tasksCancel = Button(tasksPage, "Cancel", 408);
  connect(tasksBack, &QPushButton::clicked, this, &TSetupWizard::TasksBackClicked);
  connect(tasksNext, &QPushButton::clicked, this, &TSetupWizard::TasksNextClicked);
  connect(tasksCancel, &QPushButton::clicked, this, &TSetupWizard::CancelClicked);
}

void TSetupWizard::MakeReadyPage() {
  readyPage =
      HeaderPage(this, "Ready to install",
                 "Setup now ready to begin installing Brem Stillex Converter on your computer.");
  Text(readyPage,
       "Click install to continue with the installation,or click Back if you want to review or\n"
       "change any settings.",
       40, 68);
  Text(readyPage, "Destination location:", 40, 108);
  readyFolderLabel = Text(readyPage, "", 56, 124);
  Text(readyPage, "Start Menu folder:", 40, 152);
  Text(readyPage, MenuGroup, 56, 168);
  Text(readyPage, "Additional tasks:", 40, 196);
  Text(readyPage, "Additional icons:", 56, 212);
  // Hidden by TasksNextClicked when the desktop box is unchecked.
  readyDesktopIconLabel = Text(readyPage, "Create a desktop icon", 72, 228);
  readyBack = Button(readyPage, "< Back", 240);
  installButton = Button(readyPage, "Install", 320);
  readyCancel = Button(readyPage, "Cancel", 408);
  connect(readyBack, &QPushButton::clicked, this, &TSetupWizard::ReadyBackClicked);
  connect(installButton, &QPushButton::clicked, this, &TSetupWizard::InstallClicked);
  connect(readyCancel, &QPushButton::clicked, this, &TSetupWizard::CancelClicked);
}

void TSetupWizard::MakeProgressPage() {
  progressPage =
      HeaderPage(this, "Installing",
                 "Please wait while Setup installs Brem Stillex Converter on your Computer.");
  ProgressRows(progressPage, "Extracting files...", fileLabel, progressBar);
  cancelButton = Button(progressPage, "Cancel", 408);
}

void TSetupWizard::MakeFinishPage() {
  finishPage =
      BannerPage(this, "Completing the Setup Wizard.",
                 "Setup has finished installing Brem Stillex Converter on \nyour computer. "
                 "The application may be launched by click the\ninstalled icon.");
  launchBox = new QCheckBox("Launch Brem Stillex Converter", finishPage);
  launchBox->move(176, 150);
  launchBox->setChecked(true);
  finishButton = Button(finishPage, "Finish", 384);
  connect(finishButton, &QPushButton::clicked, this, &TSetupWizard::FinishClicked);
}

void TSetupWizard::ShowPage(QWidget* page) {
  // Not offered where the program would have no home of its own to run in.
  if (page == finishPage && !LaunchOffered()) {
    launchBox->setChecked(false);
    launchBox->hide();
  }
  // current_ is null only on the first call.
  if (current_) current_->hide();
  page->move(0, 0);
  page->show();
  current_ = page;
}

void TSetupWizard::EndProgram() {
  // Set before exiting, so a close event that follows is accepted without asking.
  Terminated = true;
  hide();
  QCoreApplication::exit(0);
}

bool TSetupWizard::ExitQuestion() {
  QString text = "Exit Setup is not complete" + FullWidthComma +
                 "If you exit now, the program will not be installed.\nYou may run setup again "
                 "another time to complete the installed.\nExit Setup?";
  // Only Yes ends Setup; closing the box counts as No.
  return Prompt(this, Tip(text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon)) ==
         QMessageBox::Yes;
}

void TSetupWizard::CancelClicked() {
  if (ExitQuestion()) Terminate();
}

void TSetupWizard::closeEvent(QCloseEvent* event) {
  // The finish page and an already ended run close without the question.
  if (Terminated || current_ == finishPage || ExitQuestion()) {
    Terminated = true;
    event->accept();
  } else {
    event->ignore();
  }
}

void TSetupWizard::SetNonAdministratorDefault() {
  SetFolderText(ProductFolderIn(os::SpecialFolderPath(os::TSpecialFolder::Documents)));
}

void TSetupWizard::SetFolderText(const std::string& folder) {
  // The exact bytes are kept, because a folder that is not valid UTF-8 would not survive a round
  // trip through QString.
  folderBytes_ = folder;
  folderEdit->setText(QString::fromStdString(folder));
}

std::string TSetupWizard::FolderOfText(const QString& text) const {
  // While the field still shows the text last set, the kept bytes come back unchanged; after any
  // edit or Browse, the field's text is converted as UTF-8.
  return text == QString::fromStdString(folderBytes_) ? folderBytes_ : ToStd(text);
}

void TSetupWizard::WelcomeNextClicked() {
  ShowPage(licencePage);
}
void TSetupWizard::LicenceBackClicked() {
  ShowPage(welcomePage);
}
void TSetupWizard::AcceptClicked() {
  // clicked can fire without a change of state, so the button follows the radio's actual check.
  if (acceptRadio->isChecked()) licenceNext->setEnabled(true);
}
void TSetupWizard::DeclineClicked() {
  if (declineRadio->isChecked()) licenceNext->setEnabled(false);
}
void TSetupWizard::LicenceNextClicked() {
  // For a non-administrator, every pass through this button resets the field to the Documents
  // default, replacing a folder typed earlier.
  if (!IsAdministrator()) SetNonAdministratorDefault();
  ShowPage(destinationPage);
}
void TSetupWizard::DestinationBackClicked() {
  ShowPage(licencePage);
}
void TSetupWizard::BrowseClicked() {
  QString folder = BrowseFolder(this);
  // A cancelled dialog returns an empty string and leaves the field as it was. A chosen folder
  // bypasses folderBytes_, so it is read back as UTF-8.
  if (!folder.isEmpty()) folderEdit->setText(folder);
}
void TSetupWizard::DestinationNextClicked() {
  if (AcceptDestination(FolderOfText(folderEdit->text()))) ShowPage(tasksPage);
}

bool TSetupWizard::AcceptDestination(const std::string& text) {
  // A non-empty refusal means the folder is refused. Once accepted, the checked form of the folder
  // replaces the field's text.
  TDestinationCheck check = CheckDestination(text);
  if (!check.refusal.empty()) {
    Prompt(this, Tip(QString::fromStdString(check.refusal), QMessageBox::Ok, QMessageBox::Warning));
    return false;
  }
  SetFolderText(check.folder);
  return true;
}
void TSetupWizard::TasksBackClicked() {
  ShowPage(destinationPage);
}
void TSetupWizard::TasksNextClicked() {
  // The ready label and the progress page's item label both take the field's text as it stands
  // now.
  readyFolderLabel->setText(folderEdit->text());
  readyFolderLabel->adjustSize();
  fileLabel->setText(folderEdit->text());
  readyDesktopIconLabel->setVisible(desktopIconBox->isChecked());
  ShowPage(readyPage);
}
void TSetupWizard::ReadyBackClicked() {
  ShowPage(tasksPage);
}

void TSetupWizard::InstallClicked() {
  destination_ = FolderOfText(readyFolderLabel->text());
  // The folder may have changed since the page was left.
  if (!AcceptDestination(destination_)) {
    ShowPage(destinationPage);
    return;
  }
  // Read again after AcceptDestination rewrote the field with the checked folder, so the install
  // uses that form.
  destination_ = FolderOfText(folderEdit->text());
  std::string noSpace = SpaceRefusal(resources_, destination_, FreeBytes(destination_));
  if (!noSpace.empty()) {
    Prompt(this, Tip(QString::fromStdString(noSpace), QMessageBox::Ok, QMessageBox::Warning));
    ShowPage(destinationPage);
    return;
  }
  // A new road is built for each click of Install.
  TInstallRoad road(resources_, destination_);
  // Runs synchronously inside this click on the UI thread; only BeforeFile lets other events
  // through while it works.
  TInstallResult result = RunInstall(road, desktopIconBox->isChecked(), *this);
  QString text = QString::fromStdString(result.text);
  switch (result.end) {
    case TInstallEnd::Installed:
      ShowPage(finishPage);
      break;
    case TInstallEnd::FolderBusy:
      // Waited for on the ready page.
      Prompt(this, Tip(text, QMessageBox::Ok, QMessageBox::Information));
      break;
    case TInstallEnd::FolderUnsafe:
    case TInstallEnd::FolderNotMade:
      // Any other failure than a planted link or a folder of others is the classic advice.
      Prompt(this, result.end == TInstallEnd::FolderUnsafe
                       ? Tip(text, QMessageBox::Ok, QMessageBox::Warning)
                       : StandardMessage(CreateFolderFailed));
      ShowPage(destinationPage);
      // Applied after the page is shown, so a non-administrator sees the Documents default again.
      if (!IsAdministrator()) SetNonAdministratorDefault();
      break;
    case TInstallEnd::Damaged:
      Prompt(this, StandardMessage(SetupDamaged));
      // Damaged and Failed both end Setup once the message is closed.
      Terminate();
      break;
    case TInstallEnd::Failed:
      Prompt(this, StandardMessage(text));
      Terminate();
      break;
  }
}

void TSetupWizard::Opened(const std::string& destination, int files) {
  ShowPage(progressPage);
  // The range starts at 1 with the bar already at 1, so it fills when FileWritten reports the last
  // slot.
  progressBar->setRange(1, files);
  progressBar->setValue(1);
  // The destination as the install opened it, with "/" appended; FinishClicked appends ProgramFile
  // to it.
  destination_ = destination;
}

void TSetupWizard::BeforeFile() {
  // The install runs on the UI thread, so clicks and repaints can run only here, between files.
  QApplication::processEvents();
}

void TSetupWizard::FileWritten(int n, const std::string& path) {
  fileLabel->setText(QString::fromStdString(path));
  progressBar->setValue(n);
  // Each file shows for a moment, as the install goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(18));
}

void TSetupWizard::NoEntries(const std::string& text) {
  // An empty text means a beep tells of the failure, as the host contract for the desktop place
  // says.
  if (text.empty())
    QApplication::beep();
  else
    Prompt(this, StandardMessage(QString::fromStdString(text)));
}

void TSetupWizard::FinishClicked() {
  hide();
  // destination_ ends in "/", so this is the installed program's full path; the box is unchecked
  // wherever a launch would not be offered.
  if (launchBox->isChecked()) Launch(destination_ + ProgramFile);
  Terminate();
}

}  // namespace installer
