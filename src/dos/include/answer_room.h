// Found by answer.h in the Open Watcom build, which has no attributes to
// tell the answer's room with (src/gnu/answer_room.h): nothing.
#pragma once
