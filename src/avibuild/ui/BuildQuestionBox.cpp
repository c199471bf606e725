/*
 * Asks the build engine's questions through a modal message box and turns the pressed button into
 * an answer.
 */
#include "avibuild/ui/BuildQuestionBox.h"

#include <QMessageBox>

BuildAnswer AskInMessageBox(QWidget* parent, const BuildQuestion& question) {
    QMessageBox box(question.icon == BuildIcon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                    QString::fromStdString(question.caption), QString::fromStdString(question.text),
                    question.buttons == BuildButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                               : QMessageBox::Ok,
                    parent);
    // Only an explicit Cancel counts as Cancel; closing the box counts as Ok.
    return box.exec() == QMessageBox::Cancel ? BuildAnswer::Cancel : BuildAnswer::Ok;
}
