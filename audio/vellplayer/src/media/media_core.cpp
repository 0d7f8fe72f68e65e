#include "vellplayer/media/media_core.hpp"
