#pragma once
// The About box: version line with the build date, the maker's line and the credits text of
// the libraries the program uses. Resizing changes only the height of the credits box.

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    // `versionText` is the program's version as built at start-up ("1.36").
    explicit CAboutDlg(const QString& versionText, QWidget* parent = nullptr);

    QString VersionLine() const;
    QPlainTextEdit* CreditsBox() const { return credits_; }

  private:
    QLabel* version_ = nullptr;
    QPlainTextEdit* credits_ = nullptr;
};

// "Tessaplume Version " + the version text + " - " + the build date in the form "Dec  6 2008".
QString AboutVersionLine(const QString& versionText, const char* buildDate);
