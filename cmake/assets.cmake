# Embeds the asset tree (utils/assets plus the published charts) into tq_k8s.
