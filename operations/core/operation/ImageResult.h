// ImageResult: the common base of everything that delivers an edited
// picture (the operation nets). It adds nothing to QObject; holders keep a
// pointer to it without caring which kind of net is behind it.
#pragma once

#include <QObject>

class ImageResult : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
};
