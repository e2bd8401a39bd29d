/*
 * Switches a loader to names inside the data folder and rewrites the name it already holds,
 * setting the parameter only when the form differs; a null loader is ignored.
 */
#include "app/sections/ShippedPictureNames.h"

#include "foundation/files/ZDataFileName.h"
#include "operations/source/LoadImageOp.h"

void keep_shipped_picture_name(LoadImageOp* loader, const QString& sub_folder)
{
    if (!loader)
        return;
    loader->set_names_in_data_folder(true);
    ParameterImageFilename* parameter = loader->file_name_parameter();
    const QString stored = parameter->inq_value();
    const QString name = inq_shipped_file_name(stored, sub_folder);
    if (name != stored)
        parameter->set_value(name);
}
