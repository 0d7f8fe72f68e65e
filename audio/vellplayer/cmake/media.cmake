# Media items: MP3 access, tags, the builder.
target_sources(vellplayer PRIVATE
    src/media/media_core.cpp
)
