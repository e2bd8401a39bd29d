// CircleDeleter: what a circle item's trash can asks of the operation that
// owns the circle. Called on the GUI thread; an implementation sends the
// deletion to the editor thread as a request, never changing the net itself.
#pragma once

class CircleDeleter {
public:
    virtual ~CircleDeleter() = default;
    virtual void delete_circle(int index) = 0;
};
