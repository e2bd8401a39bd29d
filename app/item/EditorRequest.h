// EditorRequest: one change or command on its way from the GUI thread to the
// editor thread. A record is copied into the queue and out again; only the
// fields its type uses are set.
#pragma once

#include "foundation/colour/ZPixel.h"
#include "operations/core/parameters/MetaParameterTyped.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <cstring>

enum EditorRequestType {
    ER_NONE = 0,
    ER_LOAD_FILE = 1,
    ER_PARAMETERS_CHANGED = 2,
    ER_UNDO = 3,
    ER_REDO = 4,
    ER_BEGIN_UNDO_GROUP = 5,
    ER_END_UNDO_GROUP = 6,
    ER_BEGIN_UNDO_MACRO = 7,
    ER_END_UNDO_MACRO = 8,
    ER_VIEWRECT_CHANGED = 9,
    ER_USE_HORIZON_FOR_SELECTIONS = 10,
    ER_SET_FLOAT_PARAMETER = 11,
    ER_SET_INT_PARAMETER = 12,
    ER_SET_ENUM_PARAMETER = 13,
    ER_SET_BOOL_PARAMETER = 14,
    ER_SET_STRING_PARAMETER = 15,
    ER_SET_COMPONENT_PARAMETER = 16,
    ER_SET_COMPONENT_PARAMETER_ID = 17,
    ER_SET_POINT_PARAMETER = 18,
    ER_SET_COLOUR_PARAMETER = 19,
    ER_SET_GRADIENT_PARAMETER = 20,
    ER_SET_INPUT = 21,
    ER_EXIT = 22,
    ER_NO_OP = 23,
    ER_SHOW_RESULT = 24,
    ER_PRE_UPDATE_SECTION_LIST = 25,
    ER_ESTIMATE_OBJECT_HEIGHTS = 26,
    ER_UPDATE_SECTION_LIST = 27,
    ER_RENDER = 28,
    ER_INVOKE_METHOD = 29,
    ER_SET_VIEWING = 30,
    ER_START_LIGHTING_SCRIBBLE = 31,
    ER_CONTINUE_LIGHTING_SCRIBBLE = 32,
    ER_END_LIGHTING_SCRIBBLE = 33,
    ER_SAVE_PROJECT = 34,
    ER_EXPORT_IMAGE = 35,
    ER_OPEN_REMOVAL_TOOL = 36,
    ER_NEW_SELECTION = 37,
    ER_OPEN_SELECTION = 38,
    ER_SET_SELECTION_VIEW = 39,
    // Labels, scribbles, the area lock and the hover hint (the editor's
    // scene requests): the numbers are doubles 0 to 2 (x, y and a third
    // value), names go in text; guard0 is the editor.
    ER_ADD_LABEL = 40,
    ER_MOVE_LABEL = 41,
    ER_REMOVE_LABEL = 42,
    ER_SELECT_LABEL = 43,
    ER_UNLOCK_AREA = 44,
    ER_START_SCRIBBLE = 45,
    ER_CONTINUE_SCRIBBLE = 46,
    ER_END_SCRIBBLE = 47,
    ER_SCRIBBLE_HINT = 48,
    ER_SCENE_LAST = 48,
    // Deletes the selection stage at int word 0.
    ER_DELETE_SELECTION = 49,
    // Tells the canvas again which operations a click opens, and where.
    ER_ANNOUNCE_CANVAS_OPERATIONS = 50,
    // Tilts the lighting stroke being drawn towards doubles 0 and 1 (x, y).
    ER_AIM_LIGHTING_STROKE = 51,
};

struct EditorRequest {
    int type = ER_NONE;
    QString text;
    double point_x = 0.0;
    double point_y = 0.0;
    ZF_Pixel colour;
    ZGradientStops gradient;
    // Read per type as up to four words or up to six doubles; both views
    // start at the block's beginning.
    union Arguments {
        alignas(8) unsigned char bytes[48];
        void* words[4];
        double doubles[6];
    } arguments{};

    // The editor generation the request was made for: requests that touch
    // an editor's objects are dropped once that editor has been replaced.
    int generation = 0;
    // Guards of the objects named by the words: a request whose object has
    // gone is dropped instead of being carried out on freed memory.
    QPointer<QObject> guard0;
    QPointer<QObject> guard1;

    void* word(int i) const { return arguments.words[i]; }
    intptr_t int_word(int i) const { return reinterpret_cast<intptr_t>(arguments.words[i]); }
    void set_word(int i, void* p) { arguments.words[i] = p; }
    void set_int_word(int i, intptr_t v) { arguments.words[i] = reinterpret_cast<void*>(v); }
    float float_word(int i) const
    {
        float f;
        std::memcpy(&f, &arguments.words[i], sizeof f);
        return f;
    }
    void set_float_word(int i, float f)
    {
        arguments.words[i] = nullptr;
        std::memcpy(&arguments.words[i], &f, sizeof f);
    }
    // Requests whose words point into an editor's nets.
    bool refers_to_editor() const
    {
        return (type >= ER_BEGIN_UNDO_MACRO && type <= ER_END_UNDO_MACRO) ||
               (type >= ER_SET_FLOAT_PARAMETER && type <= ER_SET_INPUT) || is_scene_request();
    }
    bool is_scene_request() const { return type >= ER_ADD_LABEL && type <= ER_SCENE_LAST; }
};
