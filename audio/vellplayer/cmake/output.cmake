# Sources and tests of this area of the engine.
