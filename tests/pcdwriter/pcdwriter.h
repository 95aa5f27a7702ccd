// Synthetic Photo CD writer (placeholder until the writer lands).
#pragma once
