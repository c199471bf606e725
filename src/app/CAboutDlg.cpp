#include "app/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/CTessaplumeApp.h"

QString AboutVersionLine(const QString& versionText, const char* buildDate) {
    return "Tessaplume Version " + versionText + " - " + QString::fromLatin1(buildDate);
}

CAboutDlg::CAboutDlg(const QString& versionText, QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Tessaplume");
    setSizeGripEnabled(true);

    // The top block (icon, texts, OK) keeps its height; the credits box below takes the rest.
    auto* top = new QWidget(this);
    top->setObjectName("topBlock");
    auto* icon = new QLabel(top);
    icon->setPixmap(QIcon(":/icons/tessaplume.png").pixmap(32, 32));
    version_ = new QLabel(AboutVersionLine(versionText, __DATE__), top);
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
    // The box keeps its width and wraps the licence lines at it; only its height follows the
    // dialog.
    credits_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    credits_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    credits_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    credits_->setFixedWidth(credits_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 72 +
                            credits_->verticalScrollBar()->sizeHint().width() + 2 * credits_->frameWidth() +
                            8);
    credits_->setMinimumHeight(50);
    // The text keeps its lines in CR LF form, as stored; the box wants plain line feeds.
    credits_->setPlainText(QString::fromUtf8(CTessaplumeApp::LoadTextResource(132)).replace("\r\n", "\n"));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(5, 5, 5, 5);
    root->addWidget(top);
    root->addWidget(credits_, 1, Qt::AlignLeft);
    resize(sizeHint().width(), 320);
}

QString CAboutDlg::VersionLine() const {
    return version_->text();
}
