"""The test chat server's modules."""
