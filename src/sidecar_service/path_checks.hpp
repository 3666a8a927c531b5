// Checks on the paths that requests name. The service reads only audio files (.wav, .mp3, .webm
// in any letter case) that exist as regular files, and records only into an existing folder.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sidecar_service/api_error.hpp"

namespace sidecar {

enum class AudioKind { wav, mp3, webm };

// The kind of audio file a name denotes by its extension, compared without regard to case.
std::expected<AudioKind, ApiError> audio_kind_of(std::string_view path);

// The MIME type the audio element is given for a kind.
std::string_view content_type_of(AudioKind kind);

// `path` names an existing regular audio file; `key` names the request member in messages.
std::expected<AudioKind, ApiError> check_audio_file(const std::string& path, std::string_view key);

// `path` names an existing folder.
std::expected<void, ApiError> check_folder(const std::string& path, std::string_view key);

}  // namespace sidecar
