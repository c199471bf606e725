#pragma once
// The preview area of the Build AVI dialog: draws the picture a build is processing, fitted into
// the area and centred, and nothing at all when there is no picture (the dialog shows through).

#include <QWidget>

class DibHandle;

class CBuildAviPreview : public QWidget {
    Q_OBJECT
  public:
    explicit CBuildAviPreview(QWidget* parent = nullptr);

    // The picture to draw; not owned. The caller keeps it alive until it sets another one or
    // nullptr, and schedules the repaint.
    void SetPicture(const DibHandle* picture) { picture_ = picture; }
    const DibHandle* Picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const DibHandle* picture_ = nullptr;
};
