// Checks on the paths that requests name. The service reads only audio files (.wav, .mp3, .webm
// in any letter case) that exist as regular files, and records only into an existing folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sidecar_service/api_error.hpp"

namespace quillbay::sidecar_service {

enum class AudioKind { wav, mp3, webm };

// The kind of audio file a name denotes by its extension, compared without regard to case.
Result<AudioKind, ApiError> audio_kind_of(std::string_view path);

// The MIME type the audio element is given for a kind.
std::string_view content_type_of(AudioKind kind);

// `path` names an existing regular audio file; `key` names the request member in messages.
Result<AudioKind, ApiError> check_audio_file(const std::string& path, std::string_view key);

// `path` names an existing folder.
Result<void, ApiError> check_folder(const std::string& path, std::string_view key);

}  // namespace quillbay::sidecar_service
