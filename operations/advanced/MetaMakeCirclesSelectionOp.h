// Select Circles, as the registry knows it: a named selection ("Name",
// "id") made of up to 64 soft circles; "n circles" says how many of the
// circle groups are in use. Circle k has a centre, a radius (a percentage
// of the picture's width) and a softness, all in parameter group k. The
// operation is MakeCirclesSelectionOp.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/MetaParameterTyped.h"

class MetaMakeCirclesSelectionOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    static constexpr int max_circles = 64;

    MetaMakeCirclesSelectionOp();
    ~MetaMakeCirclesSelectionOp() override;

    int inq_n_parameters() const override { return 3 + 3 * max_circles; }
    // 0 "Name", 1 "id", 2 "n circles", then per circle k at 3 + 3k its
    // "Center", "Radius" and "Softness"; null outside.
    const MetaParameter* inq_parameter(int index) const override;
    // The circle (k) and its member (0 centre, 1 radius, 2 softness) a
    // parameter index names, as above; false for the three leading
    // parameters and past the last circle. The operation's parameters use
    // the same numbering.
    static bool inq_circle_parameter(int index, int& circle, int& member)
    {
        if (index < 3 || index >= 3 + 3 * max_circles)
            return false;
        circle = (index - 3) / 3;
        member = (index - 3) % 3;
        return true;
    }
    int32_t inq_accepted_input_types(int input) const override { return input == 0 ? 4 : 1; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 92; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool makes_selection() const override { return true; }
    bool is_count_parameter(const MetaParameter* p) const override { return p == &n_circles_meta; }
    PixelMapOperation* create_operation() override;

    MetaParameterString name_meta;
    MetaParameterComponent id_meta;
    MetaParameterTyped<int> n_circles_meta;
    MetaParameterPoint centre_meta[max_circles];
    MetaParameterPixels radius_meta[max_circles];
    MetaParameterTyped<float> softness_meta[max_circles];
};
