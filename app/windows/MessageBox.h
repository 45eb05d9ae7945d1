// The common message box. Callers write MessageMode and MessageText, show the box modally on
// their own window and get the button pressed back.
#pragma once

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QString>
#include <QUrl>

class QLabel;
class TImage;
class TStripButton;
class THoverImage;

// What the box asks, and so which answers it offers.
enum class TMessageMode {
  Question,   // OK and Cancel
  Notice,     // OK
  Overwrite,  // OK, Yes to all, No and Cancel
};
extern TMessageMode MessageMode;
extern QString MessageText;  // a carriage return breaks the line

// The button pressed; None when the box was closed without an answer.
enum class TMessageAnswer { None, Ok, YesToAll, No, Cancel };

class TMessageBox : public QDialog {
  Q_OBJECT

 public:
  explicit TMessageBox(QWidget* owner = nullptr);

  TImage* background;
  QLabel* textLabel;
  THoverImage* okButton;
  THoverImage* cancelButton;
  THoverImage* yesToAllButton;
  THoverImage* noButton;
  TStripButton* closeButton;  // close: no answer
  // The answer buttons' faces: cells of 75 x 29 in rows of normal, hover and pressed.
  QImage answerFaces;

  void SetStartState();
  void LayOutForMessage();
  void BackgroundPressed();
  void CloseClicked();
  // The answer of the box last shown, cleared as it shows.
  TMessageAnswer Answered() const { return answer_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QFont labelFont_;
  TMessageAnswer answer_ = TMessageAnswer::None;
  void WireButton(THoverImage* button, int row);
  void CopyCell(THoverImage* button, int column, int row);
  void Answer(THoverImage* button);
};

extern TMessageBox* MessageBox;

// The caller's side: centre the box on the caller, set mode and text, show it modally and let
// pending messages run; returns the answer.
TMessageAnswer ShowMessageBox(QWidget* caller, TMessageMode mode, const QString& text);
// The overwrite question for a file: its name without folder, shortened to 40 characters and
// "..." with the full name as the text's hint, then "already exist,overwrite currently file?".
TMessageAnswer AskOverwrite(QWidget* caller, TMessageMode mode, const QString& fileName);
// Hands url to the desktop; where nothing there can open it, tells the user (a notice on the
// caller) what failed and what to open by hand, both given by the caller. Returns at once: the
// desktop's launcher (xdg-open) is waited for while the window goes on, and the notice comes
// when it fails; one still running after a few seconds counts as having opened the address.
void OpenOrTell(QWidget* caller, const QUrl& url, const QString& failed, const QString& byHand);
// Opens still under way: a launcher's answer awaited, or the box it brought still up.
int OpensUnderWay();
