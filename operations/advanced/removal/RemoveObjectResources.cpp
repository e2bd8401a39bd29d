// The images of object removal's canvas items live in a resource bundle of
// this static library; the linker keeps it only when something names it.
#include <QtGlobal>

static void init_removal_resources_once()
{
    Q_INIT_RESOURCE(removal_resources);
}

void init_removal_resources()
{
    static const bool done = (init_removal_resources_once(), true);
    Q_UNUSED(done);
}
