#include "app/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/CTessaplumeApp.h"

QString AboutVersionLine(const QString& versionText, const char* buildDate) {
    return "Tessaplume Version " + versionText + " - " + QString::fromLatin1(buildDate);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Tessaplume");
    setSizeGripEnabled(true);

    // The top block (icon, texts, OK) keeps its height; the credits box below takes the rest.
    auto* top = new QWidget(this);
    top->setObjectName("topBlock");
    auto* icon = new QLabel(top);
    icon->setPixmap(QIcon(":/icons/tessaplume.png").pixmap(32, 32));
    version_ = new QLabel(AboutVersionLine(QString::fromStdString(TheApp().VersionText), __DATE__), top);
    version_->setObjectName("versionLine");
    auto* maker = new QLabel("Copyright (C) Velmorant. All rights reserved.", top);
    auto* ok = new QPushButton("OK", top);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(version_);
    texts->addWidget(maker);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(5, 5, 5, 5);
    topLayout->addWidget(icon, 0, Qt::AlignTop);
    topLayout->addLayout(texts, 1);
    topLayout->addWidget(ok, 0, Qt::AlignTop);
    top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    credits_ = new QPlainTextEdit(this);
    credits_->setObjectName("credits");
    credits_->setReadOnly(true);
    credits_->setLineWrapMode(QPlainTextEdit::NoWrap);
    credits_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    credits_->setMinimumHeight(50);
    // The text keeps its lines in CR LF form, as stored; the box wants plain line feeds.
    credits_->setPlainText(QString::fromUtf8(CTessaplumeApp::LoadTextResource(132)).replace("\r\n", "\n"));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(5, 5, 5, 5);
    root->addWidget(top);
    root->addWidget(credits_, 1);
    resize(sizeHint().width() + 160, 320);
}

QString CAboutDlg::VersionLine() const {
    return version_->text();
}
