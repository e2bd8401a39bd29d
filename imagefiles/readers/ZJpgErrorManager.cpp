#include "imagefiles/readers/ZJpgErrorManager.h"

#include <cstring>

#include <jerror.h>

namespace {

extern "C" void jpeg_error_exit_jump(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<ZJpgErrorManager*>(cinfo->err);
    manager->message[0] = 0;
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

extern "C" void jpeg_output_message_quiet(j_common_ptr)
{
}

// The library goes on after the end of a cut-off file as if the rest of the
// scan were there, filling the missing rows with grey, and only warns. A
// picture with part of it made up must not pass for the photo: the end of
// the data is an error. Other warnings (data the library can work around)
// are counted and stay quiet.
extern "C" void jpeg_emit_message_strict(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    if (cinfo->err->msg_code == JWRN_JPEG_EOF)
        jpeg_error_exit_jump(cinfo);
    cinfo->err->num_warnings++;
}

} // namespace

jpeg_error_mgr* ZJpgErrorManager::install()
{
    message[0] = 0;
    jpeg_error_mgr* manager = jpeg_std_error(&pub);
    pub.error_exit = jpeg_error_exit_jump;
    pub.output_message = jpeg_output_message_quiet;
    pub.emit_message = jpeg_emit_message_strict;
    return manager;
}

void ZJpgErrorManager::fail(j_common_ptr cinfo, const char* text)
{
    auto* manager = reinterpret_cast<ZJpgErrorManager*>(cinfo->err);
    std::strncpy(manager->message, text, sizeof manager->message - 1);
    manager->message[sizeof manager->message - 1] = 0;
    std::longjmp(manager->jump, 1);
}
