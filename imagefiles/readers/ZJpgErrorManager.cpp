#include "imagefiles/readers/ZJpgErrorManager.h"

#include <cstring>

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

} // namespace

jpeg_error_mgr* ZJpgErrorManager::install()
{
    message[0] = 0;
    jpeg_error_mgr* manager = jpeg_std_error(&pub);
    pub.error_exit = jpeg_error_exit_jump;
    pub.output_message = jpeg_output_message_quiet;
    return manager;
}

void ZJpgErrorManager::fail(j_common_ptr cinfo, const char* text)
{
    auto* manager = reinterpret_cast<ZJpgErrorManager*>(cinfo->err);
    std::strncpy(manager->message, text, sizeof manager->message - 1);
    manager->message[sizeof manager->message - 1] = 0;
    std::longjmp(manager->jump, 1);
}
