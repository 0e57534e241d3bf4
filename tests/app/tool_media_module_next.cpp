// A media module of another build than the programs under test, as a package
// upgrade puts in place of the installed one: its table has the next version.
#include "platform/linux/MediaModuleApi.h"

extern "C" __attribute__((visibility("default"))) const NorvelMediaApi *norvel_media_api()
{
    static const NorvelMediaApi api = [] {
        NorvelMediaApi next = {};
        next.version = norvel::media::apiVersion + 1;
        next.size = sizeof(NorvelMediaApi);
        return next;
    }();
    return &api;
}
