// PresetPrompt: the question asked when a preset is saved under a name that
// already has a file: update that preset, save under the offered free name,
// or give up. The window asks with a modal message box; tests answer
// through their own prompt.
#pragma once

#include <QString>

class PresetPrompt {
public:
    enum Answer { ANSWER_CANCEL = 0, ANSWER_UPDATE = 1, ANSWER_SAVE_AS = 2 };

    virtual ~PresetPrompt() = default;
    // GUI thread. title and text as shown; the two button texts in the
    // order they stand, followed by Cancel.
    virtual Answer ask(const QString& title, const QString& text, const QString& update_button,
                       const QString& save_as_button) = 0;
};

// The modal box: question icon, no parent; closing it answers Cancel.
class MessageBoxPresetPrompt : public PresetPrompt {
public:
    Answer ask(const QString& title, const QString& text, const QString& update_button,
               const QString& save_as_button) override;
};
