// A small saved project for the variant tests: a gradient feeding a blur,
// written as the editor saves (compressed records where that is shorter).
#pragma once

#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "registration/AllOpsRegistration.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

inline QByteArray small_project()
{
    register_all_ops();
    QTemporaryDir dir;
    OperationNet net("Small", 1);
    PixelMapOperation* gradient = net.add_operation(OpTypeIds::gradient, 1, 0, nullptr);
    PixelMapOperation* blur = net.add_operation(OpTypeIds::blur, 1, 1, nullptr);
    if (!gradient || !blur || !dir.isValid())
        return QByteArray();
    blur->set_input(gradient, 0, 0);
    const QString path = dir.filePath(QStringLiteral("small.kx"));
    save_operation_net(net, ZFilePath(path));
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
