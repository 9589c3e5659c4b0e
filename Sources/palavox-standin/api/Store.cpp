#include "api/Store.h"

#include <algorithm>
#include <cstdio>

namespace standin {

namespace {

template <typename T>
T* findById(std::vector<T>& items, const std::string& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

std::string segmentId(int recording, int index) {
    char text[40];
    std::snprintf(text, sizeof text, "5E600000-0000-4000-8000-%04X%08X", recording, index);
    return text;
}

struct Line {
    double start;
    double end;
    int speaker;  // index into the recording's speakers, -1 for none
    const char* text;
    const char* label = nullptr;
    const char* comment = nullptr;
};

void addTranscript(Recording& recording, int number, std::vector<Line> lines) {
    int index = 0;
    for (const auto& line : lines) {
        Segment segment;
        segment.id = segmentId(number, ++index);
        segment.start = line.start;
        segment.end = line.end;
        segment.text = line.text;
        if (line.speaker >= 0) segment.speaker = recording.speakers.at(static_cast<std::size_t>(line.speaker));
        if (line.label) segment.label = line.label;
        if (line.comment) segment.comment = line.comment;
        recording.segments.push_back(std::move(segment));
    }
    recording.isTranscribed = true;
}

}  // namespace

VoiceModel* Store::voiceModel(const std::string& id) { return findById(voiceModels, id); }
LLMConfiguration* Store::llmConfiguration(const std::string& id) { return findById(llmConfigurations, id); }
Recording* Store::recording(const std::string& id) { return findById(recordings, id); }
Prompt* Store::prompt(const std::string& id) { return findById(prompts, id); }
Destination* Store::destination(const std::string& id) { return findById(destinations, id); }

Recording* Store::mostRecentTranscript() {
    Recording* latest = nullptr;
    for (auto& recording : recordings) {
        // ISO timestamps in UTC sort as text.
        if (recording.isTranscribed && (!latest || recording.date > latest->date)) latest = &recording;
    }
    return latest;
}

std::vector<const Summary*> Store::summariesOf(const std::string& recordingId) const {
    std::vector<const Summary*> found;
    for (const auto& summary : summaries) {
        if (summary.recordingId == recordingId) found.push_back(&summary);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Summary* a, const Summary* b) { return a->createdAt > b->createdAt; });
    return found;
}

Store demoStore() {
    Store store;
    store.voiceModels = {
        {"parakeet-tdt-0.6b-v3", "Parakeet TDT 0.6B v3", "NVIDIA", true, false},
        {"whisper-large-v3-turbo", "Whisper Large v3 Turbo", "OpenAI", true, false},
        {"whisper-small", "Whisper Small", "OpenAI", false, false},
        {"deepgram-nova-3", "Nova-3", "Deepgram", true, true},
    };
    store.activeVoiceModelId = "parakeet-tdt-0.6b-v3";

    store.llmConfigurations = {
        {"4D1E2F30-6A7B-4C8D-9E0F-1A2B3C4D0001", "OpenAI", "GPT-4.1 mini", "gpt-4.1-mini", false, true},
        {"4D1E2F30-6A7B-4C8D-9E0F-1A2B3C4D0002", "Anthropic", "Claude Sonnet", "claude-sonnet-4-5", false, true},
        {"4D1E2F30-6A7B-4C8D-9E0F-1A2B3C4D0003", "Ollama", "Llama 3.2 (local)", "llama3.2:3b", true, false},
    };
    store.activeLLMId = "4D1E2F30-6A7B-4C8D-9E0F-1A2B3C4D0001";

    Recording sync;
    sync.id = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001";
    sync.name = "Weekly product sync";
    sync.category = "meeting";
    sync.date = "2025-05-12T09:30:00Z";
    sync.modified = "2025-05-12T10:05:12Z";
    sync.durationMs = 36500;
    sync.language = "en";
    sync.voiceModel = "Parakeet TDT 0.6B v3";
    sync.speakers = {{"SPK-1", "Maya Chen"}, {"SPK-2", "Jonas Weber"}};
    addTranscript(sync, 1,
                  {{0, 5200, 0, "Good morning everyone, let's start with the release status."},
                   {5200, 11800, 1, "The beta build went out on Friday and crash reports are down by half."},
                   {11800, 17400, 0, "Great. What is still blocking the public release?"},
                   {17400, 25100, 1, "Mostly the export dialog; subtitle timings drift on long recordings."},
                   {25100, 31000, 0, "Let's make that the top priority for this week.", "Decision"},
                   {31000, 36500, 1, "Agreed, I'll pair with Lena on it tomorrow.", nullptr, "Follow up on Thursday"}});

    Recording memo;
    memo.id = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0002";
    memo.name = "Dictation: errands";
    memo.category = "dictation";
    memo.date = "2025-05-14T18:02:41Z";
    memo.modified = "2025-05-14T18:02:55Z";
    memo.durationMs = 11400;
    memo.language = "en";
    memo.voiceModel = "Whisper Large v3 Turbo";
    addTranscript(memo, 2,
                  {{0, 6200, -1, "Remember to buy oat milk, coffee beans and two lemons."},
                   {6200, 11400, -1, "Also pick up the parcel at the post office before six."}});

    Recording interview;
    interview.id = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0003";
    interview.name = "Interview with Ana López";
    interview.category = "import";
    interview.date = "2025-05-20T14:00:00Z";
    interview.modified = "2025-05-20T15:10:30Z";
    interview.durationMs = 26000;
    interview.language = "en";
    interview.voiceModel = "Parakeet TDT 0.6B v3";
    interview.speakers = {{"SPK-1", "Interviewer"}, {"SPK-2", "Ana López"}};
    addTranscript(interview, 3,
                  {{0, 4800, 0, "Thanks for taking the time, Ana. How do you use transcripts today?"},
                   {4800, 12900, 1, "Mostly for research interviews; I tag quotes and export them to our wiki."},
                   {12900, 18300, 0, "What slows you down the most?"},
                   {18300, 26000, 1, "Speaker labels. Fixing them by hand takes longer than the interview itself.",
                    "Quote"}});

    Recording lecture;
    lecture.id = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0004";
    lecture.name = "Lecture: Signals and Systems";
    lecture.category = "import";
    lecture.date = "2025-05-22T08:15:00Z";
    lecture.modified = "2025-05-22T08:15:00Z";
    lecture.durationMs = 3540000;

    Recording podcast;
    podcast.id = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0005";
    podcast.name = "Podcast episode 42";
    podcast.category = "url";
    podcast.date = "2025-05-25T20:45:00Z";
    podcast.modified = "2025-05-25T20:45:00Z";

    store.recordings = {sync, memo, interview, lecture, podcast};

    store.summaries = {
        {"A1C35E70-2C4D-4E6F-8A1B-3D5F7A9C0001", sync.id, "2025-05-12T10:06:00Z", "Meeting notes", "GPT-4.1 mini",
         "Release status: the beta shipped on Friday and crash reports halved.\n"
         "Blocker: subtitle timings drift on long recordings in the export dialog.\n"
         "Decision: fixing the export dialog is this week's top priority."},
        {"B2D46F81-3D5E-4F70-9B2C-4E6A8B0D0002", sync.id, "2025-05-12T11:20:00Z", "Action items", "Claude Sonnet",
         "- Jonas and Lena: fix the subtitle timing drift in the export dialog\n"
         "- Maya: confirm the public release date once the fix lands"},
        {"C3E57A92-4E6F-4081-8C3D-5F7B9C1E0003", interview.id, "2025-05-20T15:10:00Z", std::nullopt, "GPT-4.1 mini",
         "Ana uses transcripts for research interviews and exports tagged quotes to a wiki. "
         "Her main pain point is correcting speaker labels by hand."},
    };

    store.destinations = {
        {"8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0001", "webhook", "Team webhook", "hooks.example.com"},
        {"8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0002", "webhook", "Zapier", "hooks.zapier.com"},
        {"8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0003", "dropbox", "Dropbox", "/Apps/Palavox"},
        {"8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0004", "notion", "Notion", std::nullopt},
    };

    store.prompts = {
        {"7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0001", "Meeting notes",
         "Summarise the meeting as short notes: topics, decisions and open questions.", "summarization", true,
         "list.bullet.rectangle", "blue"},
        {"7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0002", "Key takeaways", "List the three to five most important points.",
         "summarization", true, "star", "orange"},
        {"7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0003", "Clean up dictation",
         "Fix punctuation and remove filler words; keep the wording otherwise.", "dictation", true, "wand.and.stars",
         "purple"},
        {"7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0004", "Action items",
         "List every action item with its owner and due date, one per line.", "summarization", false, std::nullopt,
         std::nullopt},
        {"7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0005", "Formal email", "Rewrite the dictation as a polite, formal email.",
         "dictation", false, "envelope", "green"},
    };

    store.replacements = {
        {"2E4F6A80-1B3C-4D5E-8F9A-0B1C2D3E0001", "palavox", "Palavox"},
        {"2E4F6A80-1B3C-4D5E-8F9A-0B1C2D3E0002", "k8s", "Kubernetes"},
        {"2E4F6A80-1B3C-4D5E-8F9A-0B1C2D3E0003", "teh", "the"},
    };
    store.replacementsCaseSensitive = false;
    return store;
}

}  // namespace standin
