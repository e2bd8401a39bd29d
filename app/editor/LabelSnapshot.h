// LabelSnapshot: what the window asks about the open photo's labels, as the
// editor thread last published it. Queries on the GUI thread read it without
// touching the nets.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

struct LabelSnapshotEntry {
    int x = -1;
    int y = -1;
    QString type;
    int type_id = 0;
    bool active = false;
    int component = 0;
    QColor colour;

    bool operator==(const LabelSnapshotEntry& o) const
    {
        return x == o.x && y == o.y && type == o.type && type_id == o.type_id && active == o.active && component == o.component &&
               colour == o.colour;
    }
};

struct LabelSnapshot {
    bool ready = false;
    // Why the segmentation cannot take labels (its data), else empty.
    QString problem;
    // The picture the labels lie on.
    int width = 0;
    int height = 0;
    QVector<LabelSnapshotEntry> labels;
    QStringList class_names;
    bool tree_sky_available = false;
    bool silhouette_available = false;
    int selected_label = -1;
    bool area_locked = false;
    int highlight_component = 0;
    double greyscale_opacity = 0.0;
    double selection_opacity = 0.0;
    double softness = 0.0;
    bool use_horizon = false;

    bool same_labels(const LabelSnapshot& o) const
    {
        return ready == o.ready && problem == o.problem && width == o.width && height == o.height && labels == o.labels && class_names == o.class_names &&
               tree_sky_available == o.tree_sky_available && silhouette_available == o.silhouette_available &&
               softness == o.softness && use_horizon == o.use_horizon;
    }
    bool same_highlight(const LabelSnapshot& o) const
    {
        return selected_label == o.selected_label && area_locked == o.area_locked &&
               highlight_component == o.highlight_component;
    }
};
