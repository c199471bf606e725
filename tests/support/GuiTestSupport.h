#pragma once
// Helpers for the GUI tests: a clean settings group, the settings file's text, and answering
// modal boxes from a timer while the code under test waits in exec().

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <functional>

inline void ClearStoredSettings() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Velmorant", "Tessaplume");
    settings.clear();
    settings.sync();
}

inline QVariant StoredValue(const QString& name) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Velmorant", "Tessaplume");
    return settings.value("Settings/" + name);
}

// Runs `act` on the first modal widget of type T that opens (checked every few milliseconds).
template <typename T> void WhenModalOpens(std::function<void(T*)> act) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (T* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(widget);
        }
    });
    timer->start(5);
}

// The text of the next message box; the box is closed with OK.
inline void AnswerNextMessageBox(QString* text) {
    WhenModalOpens<QMessageBox>([text](QMessageBox* box) {
        *text = box->text();
        box->accept();
    });
}
